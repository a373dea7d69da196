/*
 * Turns pipeline runs into three kinds of report: running text from CliReporter, a JSON document
 * and JUnit XML. The text reporter is driven as a run goes on: begin_run, then step after each
 * finished step, then end_run, with summary once over the runs. The other two take the complete
 * list of runs and return one string. The summary and the JSON share totals_of, which counts
 * failed assertions, while the JUnit report keeps its own counts and counts failed steps.
 */
#include "reports.hpp"

#include <unistd.h>

#include "corvane/desktop/json_writer.hpp"
#include "corvane/schema/json.hpp"

namespace corvane::cli {

namespace {

using desktop::JsonWriter;

// Integer arithmetic keeps the milliseconds exact: 1234 gives "1.234" and 5 gives "0.005", the
// zero padding holding the place.
std::string seconds(std::uint64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return buf;
}

// Text for XML content and attribute values: valid UTF-8, and the control characters XML 1.0
// cannot hold at all shown as \xNN (a response may carry any bytes).
std::string xml_text(std::string_view raw) {
  // Conversion comes first, so the loop below can copy bytes from 0x80 up unchanged as parts of
  // valid sequences.
  std::string text = schema::to_valid_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // Line breaks and tabs become character references because an XML parser turns literal ones
      // in an attribute value into spaces.
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        // The test uses the unsigned value: where char is signed, bytes of multi-byte characters
        // are negative and would pass for control characters. Byte 0x1B comes out as the four
        // characters \x1B.
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string assertion_line(const engine::AssertionResult& a) {
  return a.source + " " + a.test + " " + a.expected + ", got " + a.actual;
}

std::string host_name() {
  char buf[256] = {};
  // One byte less than the buffer is offered, so the last zero stays and ends the string even if
  // the name is cut short.
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

}  // namespace

// Only assertions decide: a step with status 500 and no assertions has not failed.
bool StepReport::failed() const {
  for (const auto& a : assertions)
    if (!a.passed) return true;
  return false;
}

bool RunReport::failed() const {
  if (error) return true;
  for (const auto& s : steps)
    if (s.failed()) return true;
  return false;
}

std::string RunReport::title(bool with_collection) const {
  std::string out = with_collection ? collection_name + " / " + pipeline : pipeline;
  if (!label.empty()) out += " (" + label + ")";
  return out;
}

// A run's error is counted apart from its assertions, so a run that ended before its first step
// adds 1 to errors and nothing else.
Totals totals_of(const std::vector<RunReport>& runs) {
  Totals t;
  for (const auto& run : runs) {
    if (run.error) ++t.errors;
    for (const auto& step : run.steps) {
      ++t.steps;
      for (const auto& a : step.assertions) {
        ++t.assertions;
        if (!a.passed) ++t.failed;
      }
    }
  }
  return t;
}

// The initialiser of colour_ reads terminal_, so terminal_ must stay declared before it in the
// class. A null out turns both off, which keeps escape sequences out of the kept text.
CliReporter::CliReporter(std::FILE* out, bool terminal, bool colour, bool titles)
    : out_(out),
      terminal_(terminal && out != nullptr),
      colour_(colour && terminal_),
      titles_(titles) {}

void CliReporter::write(const std::string& text) {
  if (out_ == nullptr) {
    text_ += text;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), out_);
  // The progress text has no newline, so without a flush it could sit in the buffer while the step
  // runs.
  if (terminal_) std::fflush(out_);
}

// Goes back to the start of the line and erases it. The flag is set only on a terminal, so these
// codes never reach a plain stream, and a second call does nothing.
void CliReporter::clear_progress() {
  if (!progress_shown_) return;
  write("\r\033[K");
  progress_shown_ = false;
}

void CliReporter::begin_run(const RunReport& run) {
  if (titles_) {
    write(colour_ ? "\033[1m" + run.title(true) + "\033[0m\n" : run.title(true) + "\n");
  }
  if (terminal_ && !run.planned.empty()) {
    write("  1/" + std::to_string(run.planned.size()) + " " + run.planned.front() + " ...");
    progress_shown_ = true;
  }
}

void CliReporter::step(const RunReport& run, const StepReport& step) {
  clear_progress();
  std::string status = std::to_string(step.status);
  // The colour follows the status alone: a 404 is red even when its assertions pass.
  if (colour_) status = (step.status < 400 ? "\033[32m" : "\033[31m") + status + "\033[0m";
  std::string line = step.request + "  " + status + "  " + std::to_string(step.duration_ms) + " ms";
  if (!step.extracted.empty()) {
    line += "  extracted:";
    bool first = true;
    // Names are listed without their values, as in "extracted: id, token".
    for (const auto& [name, value] : step.extracted) {
      line += first ? " " : ", ";
      line += name;
      first = false;
    }
  }
  line += "\n";
  const char* red = colour_ ? "\033[31m" : "";
  const char* plain = colour_ ? "\033[0m" : "";
  for (const auto& a : step.assertions) {
    if (!a.passed)
      line += std::string("  ") + red + "failed" + plain + " " + assertion_line(a) + "\n";
  }
  write(line);
  // The caller must have added the finished step to run.steps before this call. With three planned
  // and one done, next is 1, so planned[1] is shown as "2/3".
  const std::size_t next = run.steps.size();
  if (terminal_ && next < run.planned.size()) {
    write("  " + std::to_string(next + 1) + "/" + std::to_string(run.planned.size()) + " " +
          run.planned[next] + " ...");
    progress_shown_ = true;
  }
}

void CliReporter::end_run(const RunReport& run) {
  // A step that could not be sent leaves its progress text standing, and it has to go before
  // anything else is printed.
  clear_progress();
  // On a stream the runner has put the error on standard error; a file keeps it with its run.
  if (run.error && out_ == nullptr) write("  error: " + *run.error + "\n");
}

void CliReporter::summary(const std::vector<RunReport>& runs) {
  Totals t = totals_of(runs);
  // A lone run that ended before its first step has said all there is on standard error.
  if (t.steps == 0 && runs.size() == 1 && runs.front().error && out_ != nullptr) return;
  std::string line = std::to_string(t.steps) + " steps, " + std::to_string(t.assertions) +
                     " assertions, " + std::to_string(t.failed) + " failed\n";
  // Errors count here too, so a run ended by an error turns the line red even with 0 failed
  // assertions.
  if (colour_) line = (t.failed + t.errors == 0 ? "\033[32m" : "\033[31m") + line + "\033[0m";
  if (t.errors > 0) {
    line += std::to_string(t.errors) + (t.errors == 1 ? " run" : " runs") + " ended by an error\n";
  }
  write(line);
}

std::string json_report(const std::vector<RunReport>& runs) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("runs").begin_array();
  for (const auto& run : runs) {
    w.begin_object()
        .key("collection")
        .string(schema::to_valid_utf8(run.collection_path))
        .key("collectionName")
        .string(run.collection_name)
        .key("pipeline")
        .string(run.pipeline)
        .key("label")
        .string(run.label)
        .member("row", run.row)
        .key("durationMs")
        .number(run.duration_ms)
        .key("error")
        .string_or_null(run.error)
        .key("steps")
        .begin_array();
    for (const auto& step : run.steps) {
      w.begin_object()
          .key("requestName")
          .string(step.request)
          .key("status")
          .number(step.status)
          .key("durationMs")
          .number(step.duration_ms)
          .member("extracted", step.extracted)
          .key("assertions")
          .begin_array();
      for (const auto& a : step.assertions) {
        // Expected and actual values pass through to_valid_utf8 because JSON text must be valid
        // UTF-8.
        w.begin_object()
            .key("source")
            .string(a.source)
            .key("test")
            .string(a.test)
            .key("expected")
            .string(schema::to_valid_utf8(a.expected))
            .key("actual")
            .string(schema::to_valid_utf8(a.actual))
            .key("passed")
            .boolean(a.passed)
            .end_object();
      }
      w.end_array().end_object();
    }
    w.end_array().end_object();
  }
  // At this level "steps" and "assertions" are totals, whereas inside a run and a step the same
  // keys hold arrays.
  Totals t = totals_of(runs);
  w.end_array()
      .key("steps")
      .number(t.steps)
      .key("assertions")
      .number(t.assertions)
      .key("failed")
      .number(t.failed)
      .key("errors")
      .number(t.errors)
      .end_object();
  return out;
}

std::string junit_report(const std::vector<RunReport>& runs) {
  const std::string host = xml_text(host_name());
  // Each suite's opening tag carries counts known only after its steps are visited, so the test
  // cases are gathered first and the tags written around them. The root element is built last for
  // the same reason.
  std::string body;
  std::size_t all_tests = 0;
  std::size_t all_failures = 0;
  std::size_t all_errors = 0;
  std::uint64_t all_ms = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto& run = runs[r];
    std::string cases;
    std::size_t failures = 0;
    std::size_t errors = 0;
    std::size_t skipped = 0;
    // Covers planned steps that never ran as well as steps beyond the plan. Past the end of
    // run.steps, i is therefore always a valid index into planned.
    const std::size_t count = std::max(run.planned.size(), run.steps.size());
    for (std::size_t i = 0; i < count; ++i) {
      const std::string request = i < run.steps.size() ? run.steps[i].request : run.planned[i];
      // The number in the name tells apart two steps that use the same request.
      cases += "    <testcase name=\"" +
               xml_text("step " + std::to_string(i + 1) + ": " + request) + "\" classname=\"" +
               xml_text(request) + "\" time=\"";
      // With four planned steps, two run and an error set, steps 1 and 2 get their results, step 3
      // the error, and step 4 is skipped. Without an error, steps 3 and 4 are both skipped.
      if (i < run.steps.size()) {
        const auto& step = run.steps[i];
        cases += seconds(step.duration_ms) + "\">\n";
        bool failed = false;
        for (const auto& a : step.assertions) {
          if (a.passed) continue;
          failed = true;
          cases += "      <failure type=\"" + xml_text(a.test) + "\" message=\"" +
                   xml_text(assertion_line(a)) + "\">" +
                   xml_text(a.source + " " + a.test + "\nexpected: " + a.expected +
                            "\nactual: " + a.actual) +
                   "</failure>\n";
        }
        // Counts the step once however many assertions failed: three failed ones write three
        // failure elements but add 1.
        if (failed) ++failures;
      } else if (i == run.steps.size() && run.error) {
        // The step that was to be sent next is where the run ended.
        ++errors;
        cases += "0.000\">\n      <error type=\"send\" message=\"" + xml_text(*run.error) + "\">" +
                 xml_text(*run.error) + "</error>\n";
      } else {
        ++skipped;
        cases += "0.000\">\n      <skipped message=\"not run: an earlier step failed\"/>\n";
      }
      cases += "    </testcase>\n";
    }
    if (count == 0) {
      // A pipeline without steps still shows up, as one test that says so.
      cases += "    <testcase name=\"no steps\" classname=\"" + xml_text(run.pipeline) +
               "\" time=\"0.000\">\n";
      if (run.error) {
        ++errors;
        cases += "      <error type=\"run\" message=\"" + xml_text(*run.error) + "\">" +
                 xml_text(*run.error) + "</error>\n";
      }
      cases += "    </testcase>\n";
    }
    // The "no steps" case above counts as one test, so the attribute agrees with the elements
    // written.
    const std::size_t tests = std::max<std::size_t>(count, 1);
    all_tests += tests;
    all_failures += failures;
    all_errors += errors;
    all_ms += run.duration_ms;
    body += "  <testsuite name=\"" + xml_text(run.title(true)) + "\" id=\"" + std::to_string(r) +
            "\" package=\"" + xml_text(run.collection_path) + "\" tests=\"" +
            std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
            std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
            seconds(run.duration_ms) + "\" timestamp=\"" + run.timestamp + "\" hostname=\"" + host +
            "\">\n";
    // Properties go in ahead of the test cases, which is where JUnit readers expect them.
    if (!run.row.empty()) {
      body += "    <properties>\n";
      for (const auto& [name, value] : run.row) {
        body +=
            "      <property name=\"" + xml_text(name) + "\" value=\"" + xml_text(value) + "\"/>\n";
      }
      body += "    </properties>\n";
    }
    body += cases + "  </testsuite>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"corvane-cli run\" "
         "tests=\"" +
         std::to_string(all_tests) + "\" failures=\"" + std::to_string(all_failures) +
         "\" errors=\"" + std::to_string(all_errors) + "\" time=\"" + seconds(all_ms) + "\">\n" +
         body + "</testsuites>\n";
}

}  // namespace corvane::cli
