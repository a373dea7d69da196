// Search of a large run history through the SQL service: the interface's full-text statement
// against a plain LIKE scan of the same rows (the baseline), on a database of the previous version
// upgraded by the real migrations. Reads {"search": statement, "cases": [{"text", "match"}]} on
// standard input.
//
//   history-search-bench <empty folder> <runs>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/schema/json.hpp"
#include "services/migrations.hpp"
#include "services/sql.hpp"

namespace {

using corvane::desktop::services::corvane_db_migrations;
using corvane::desktop::services::kCorvaneDb;
using corvane::desktop::services::SqlService;
using corvane::schema::Json;

// Every statement of the benchmark names this one database, and close takes the string's address,
// so it is kept as an object rather than passed as a literal.
const std::string kDb(kCorvaneDb);

[[noreturn]] void die(const std::string& what) {
  std::cerr << "history-search-bench: " << what << "\n";
  std::exit(1);
}

// One overload for each error type that must meets: plain text, and a Failure that carries its
// text in a field.
const std::string& error_text(const std::string& e) { return e; }
const std::string& error_text(const corvane::schema::Failure& e) { return e.text; }

// Unwraps a result or ends the program, so no time is ever reported for a statement that failed.
// The plain auto return type gives the caller a value of its own, not a reference into the
// parameter, which dies on return.
template <typename R>
auto must(R result, const std::string& what) {
  if (!result) die(what + ": " + error_text(result.error()));
  return std::move(*result);
}

// Deterministic text: the same rows in every run of the benchmark.
struct Rng {
  // The fixed seed makes the sequence the same in each process; every draw moves it on, so adding
  // or reordering draws changes all the rows after them.
  unsigned long long s = 0x9E3779B97F4A7C15ull;
  unsigned next(unsigned n) {
    // A linear congruential step that relies on unsigned arithmetic wrapping at 64 bits.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so the top 31 are used. n must
    // not be 0, since it is the divisor.
    return static_cast<unsigned>((s >> 33) % n);
  }
};

// Makes 5000 words by joining random syllables. Two-syllable words have only 23 * 23 = 529 forms,
// so words repeat, and the repeats are kept.
std::vector<std::string> vocabulary(Rng& rng) {
  const char* syllables[] = {"ka",  "lo",  "mi",  "ne",  "tu",  "ra",  "si",  "vo",
                             "pe",  "da",  "gri", "fen", "bal", "tor", "qui", "zen",
                             "mar", "sol", "ber", "lin", "dus", "cor", "vel"};
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    // 2 + next(3) gives two, three or four syllables.
    for (unsigned n = 2 + rng.next(3); n > 0; --n) w += syllables[rng.next(std::size(syllables))];
    words.push_back(std::move(w));
  }
  return words;
}

double millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The median time of a select and its row count.
std::pair<double, std::size_t> measure(SqlService& sql, const std::string& query,
                                       const Json& values) {
  // Seven timings are taken so that one slow run, such as the first with cold caches, does not
  // decide the result.
  std::vector<double> times;
  std::size_t rows = 0;
  for (int i = 0; i < 7; ++i) {
    auto start = std::chrono::steady_clock::now();
    // The time covers the whole select, with the building of its result rows, and not just the
    // search inside the database.
    rows = must(sql.select(kDb, query, values), query).size();
    times.push_back(millis(std::chrono::steady_clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  // With seven sorted times the index is 7 / 2 = 3, the fourth smallest.
  return {times[times.size() / 2], rows};
}

// Escapes LIKE's own signs so that they match as plain characters: a_b becomes %a\_b%. This works
// only in a statement that says ESCAPE '\', as the baseline below does.
std::string like_pattern(const std::string& word) {
  std::string p = "%";
  for (char c : word) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: history-search-bench <empty folder> <runs>");
  const std::string dir = argv[1];
  const int runs = std::stoi(argv[2]);
  std::stringstream in;
  in << std::cin.rdbuf();
  Json input = must(corvane::schema::parse_json(in.str()), "cases on standard input");
  const std::string search = input.find("search")->as_string();

  // A database of the previous version, filled the way the interface records runs.
  SqlService sql(dir);
  auto all = corvane_db_migrations();
  // Only the first two migrations are registered here, so load builds the older schema; the full
  // list follows after the rows are in.
  sql.add_migrations(kDb, all.first(2));
  must(sql.load(kDb), "load");
  const std::string record =
      "INSERT INTO run_history (ts, name, method, url, status, duration_ms, body_snippet)\n"
      "VALUES ($1, $2, $3, $4, $5, $6, $7)";
  const char* resources[] = {"users",    "orders",   "invoices", "products", "carts",
                             "payments", "sessions", "reports",  "teams",    "projects",
                             "tickets",  "comments", "files",    "events"};
  // GET stands three times among seven entries, so about three runs in seven use it.
  const char* methods[] = {"GET", "GET", "GET", "POST", "PUT", "PATCH", "DELETE"};
  Rng rng;
  auto words = vocabulary(rng);
  long long ts = 1'700'000'000'000;
  std::size_t bytes = 0;
  auto fill_start = std::chrono::steady_clock::now();
  // One transaction holds the whole filling; without it every insert would commit on its own and a
  // large history would take far longer to build.
  must(sql.execute(kDb, "BEGIN", Json::Array{}), "begin");
  for (int i = 0; i < runs; ++i) {
    std::string resource = resources[rng.next(std::size(resources))];
    std::string method = methods[rng.next(std::size(methods))];
    std::string url = "https://api" + std::to_string(rng.next(5)) + ".example.com/v1/" + resource +
                      "/" + std::to_string(rng.next(100000));
    std::string body = "{";
    // The oldest run alone holds a word that a user would remember from its body.
    if (i == 0) body += "\"species\":\"zebrafish\",";
    // Between 4 and 63 pairs, fewer once the body reaches 2000 bytes.
    for (unsigned n = 4 + rng.next(60); n > 0 && body.size() < 2000; --n) {
      body += "\"" + words[rng.next(words.size())] + "\":\"" + words[rng.next(words.size())] + " " +
              words[rng.next(words.size())] + "\",";
    }
    // At least one pair was added, so the last character is a comma, and the closing brace takes
    // its place.
    body.back() = '}';
    // The last pair may pass the limit, and the cut then leaves JSON without its end. That does no
    // harm here, as the body is only text to search.
    if (body.size() > 2000) body.resize(2000);
    bytes += body.size();
    // Runs lie one second apart, so time rises with i and run 0 is the oldest, the last that a
    // newest-first scan reaches.
    Json::Array values{Json(ts + i * 1000LL),
                       Json(method + " " + resource),
                       Json(method),
                       Json(url),
                       Json(200),
                       Json(static_cast<long long>(rng.next(900))),
                       Json(body)};
    must(sql.execute(kDb, record, Json(std::move(values))), "record");
  }
  must(sql.execute(kDb, "COMMIT", Json::Array{}), "commit");
  double fill_ms = millis(std::chrono::steady_clock::now() - fill_start);
  // Runs recorded one at a time, each in its own transaction, as the interface records them.
  auto record_one = [&](int first) {
    // first continues the numbering of the runs already stored, which keeps the new timestamps
    // above all the earlier ones.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
      Json::Array values{Json(ts + (first + i) * 1000LL),
                         Json("GET users"),
                         Json("GET"),
                         Json("https://api.example.com/v1/users/" + std::to_string(i)),
                         Json(200),
                         Json(5),
                         Json(std::string(1500, 'x') + " " + words[static_cast<std::size_t>(i)])};
      must(sql.execute(kDb, record, Json(std::move(values))), "record one");
    }
    // The mean of the 20 inserts, where measure gives a median.
    return millis(std::chrono::steady_clock::now() - start) / 20;
  };
  // Taken before the upgrade, since afterwards the table can no longer be timed without its index.
  double record_without_ms = record_one(runs);
  // The history page's first list: the newest runs by time.
  const std::string newest =
      "SELECT id, ts, name, method, url, status, duration_ms, body_snippet\n"
      "FROM run_history ORDER BY ts DESC LIMIT $1";
  Json::Array limit;
  limit.push_back(Json(50));
  const Json limit_values(std::move(limit));
  auto recent = [&] { return measure(sql, newest, limit_values).first; };
  double recent_before_ms = recent();
  sql.close(&kDb);

  // The upgrade indexes every recorded run once.
  sql.add_migrations(kDb, all);
  auto upgrade_start = std::chrono::steady_clock::now();
  must(sql.load(kDb), "upgrade");
  double upgrade_ms = millis(std::chrono::steady_clock::now() - upgrade_start);

  // The first batch used the numbers runs to runs + 19, so this one starts at runs + 20.
  double record_with_ms = record_one(runs + 20);

  std::printf("run history search, %d recorded runs (%.1f MB of body snippets)\n", runs,
              bytes / 1e6);
  std::printf("  filling the table: %.0f ms; upgrade with the index rebuild: %.0f ms\n", fill_ms,
              upgrade_ms);
  std::printf(
      "  one recorded run: %.2f ms before the upgrade, %.2f ms with the index kept in step\n",
      record_without_ms, record_with_ms);
  double recent_after_ms = recent();
  std::printf(
      "  the history page's 50 most recent runs: %.2f ms before the upgrade, %.2f ms after\n",
      recent_before_ms, recent_after_ms);
  std::printf("  %-16s %26s %26s %8s\n", "search text", "full-text index", "LIKE scan (baseline)",
              "ratio");
  bool all_fast = true;
  for (const auto& c : input.find("cases")->as_array()) {
    const std::string text = c.find("text")->as_string();
    // The statement from the input must take the match expression as its first value and the row
    // limit as its second.
    auto [fts_ms, fts_rows] = measure(sql, search, Json(Json::Array{*c.find("match"), Json(50)}));
    // The baseline: every word anywhere in method, name, URL or body, newest first.
    std::istringstream split(text);
    std::string where;
    Json::Array values;
    // Splits at white space and asks for each word by itself: two words give two LIKE conditions,
    // $1 and $2, joined by AND. The value is pushed first because the size of the list is then the
    // placeholder's number.
    for (std::string word; split >> word;) {
      values.push_back(Json(like_pattern(word)));
      where += std::string(where.empty() ? "" : " AND ") +
               "(method || ' ' || name || ' ' || url || ' ' || body_snippet) LIKE $" +
               std::to_string(values.size()) + " ESCAPE '\\'";
    }
    std::string like =
        "SELECT id, ts, name, method, url, status, duration_ms, body_snippet FROM run_history "
        "WHERE " +
        where + " ORDER BY ts DESC LIMIT 50";
    auto [like_ms, like_rows] = measure(sql, like, Json(std::move(values)));
    // One slow case is enough to miss the target; with no cases at all it counts as met.
    all_fast = all_fast && fts_ms < 50;
    // The ratio is baseline time over index time, so 10.0x means the index was ten times faster.
    std::printf("  %-16s %12.2f ms %3zu rows %12.2f ms %3zu rows %7.1fx\n",
                ("\"" + text + "\"").c_str(), fts_ms, fts_rows, like_ms, like_rows,
                like_ms / fts_ms);
  }
  std::printf("  target: every full-text search under 50 ms: %s\n", all_fast ? "met" : "NOT met");
  sql.close(nullptr);
  return 0;
}
