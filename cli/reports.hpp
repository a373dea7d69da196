#pragma once

// What `corvane-cli run` reports: the runs of its pipelines (one per pipeline, data row and
// iteration) and their steps, written as the cli, json and junit reporters write them.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "corvane/engine/assertions.hpp"
#include "corvane/schema/collection.hpp"

namespace corvane::cli {

struct StepReport {
  std::string request;
  unsigned status = 0;
  std::uint64_t duration_ms = 0;
  schema::TextMap extracted;
  std::vector<engine::AssertionResult> assertions;
  bool failed() const;
};

struct RunReport {
  std::string collection_path;
  std::string collection_name;
  std::string pipeline;
  std::vector<std::string> planned;  // the requests of the pipeline's steps, in order
  std::string label;                 // "row 2", "iteration 3", or empty for a single run
  schema::TextMap row;               // the data row's values, if any
  std::vector<StepReport> steps;     // those that ran
  // The run ended by this error: the next planned step could not be sent, or the pipeline could
  // not start.
  std::optional<std::string> error;
  std::uint64_t duration_ms = 0;
  std::string timestamp;  // when it started, UTC, as 2026-01-31T12:00:00
  bool failed() const;
  // "flow", or "CI / flow (row 2)" when the run is one of several.
  std::string title(bool with_collection) const;
};

struct Totals {
  std::size_t steps = 0;
  std::size_t assertions = 0;
  std::size_t failed = 0;  // failed assertions
  std::size_t errors = 0;  // runs ended by an error
};
Totals totals_of(const std::vector<RunReport>& runs);

// The cli reporter: a line per step (request, status, duration, extracted names), each failed
// assertion below its step, and the summary. On a terminal it also shows the step in flight and
// colours, unless NO_COLOR is set.
class CliReporter {
 public:
  // out null: the text is kept for text() instead (for --output).
  CliReporter(std::FILE* out, bool terminal, bool colour, bool titles);
  void begin_run(const RunReport& run);
  void step(const RunReport& run, const StepReport& step);
  void end_run(const RunReport& run);
  void summary(const std::vector<RunReport>& runs);
  const std::string& text() const { return text_; }

 private:
  void write(const std::string& text);
  void clear_progress();
  std::FILE* out_;
  bool terminal_;
  bool colour_;
  bool titles_;
  bool progress_shown_ = false;
  std::string text_;
};

// {"runs":[{"collection","collectionName","pipeline","label","row","durationMs","error","steps":[
// {"requestName","status","durationMs","extracted","assertions"}]}],"steps","assertions",
// "failed","errors"}
std::string json_report(const std::vector<RunReport>& runs);

// One testsuite per run, one testcase per step of the pipeline (classname: its request), a failure
// per failed assertion with expected and actual, an error for the step that could not be sent, and
// steps that never ran as skipped.
std::string junit_report(const std::vector<RunReport>& runs);

}  // namespace corvane::cli
