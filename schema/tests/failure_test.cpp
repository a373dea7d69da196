/*
 * Checks how an errno becomes a Failure and what text the core gives for it. from_errno picks an
 * ErrorKind while keeping the number, and to_text turns a kind into its lower-case name. The last
 * test switches the process-wide locale and then restores it, so that tests running later in the
 * same process see the one they started with.
 */
#include "corvane/schema/failure.hpp"

#include <gtest/gtest.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace corvane::schema {
namespace {

TEST(Failure, KindsFollowTheErrno) {
  struct Case {
    int errnum;
    ErrorKind kind;
  };
  for (const Case& c :
       {Case{ENOENT, ErrorKind::NotFound}, Case{ENOTDIR, ErrorKind::NotDirectory},
        Case{EACCES, ErrorKind::Permission}, Case{EPERM, ErrorKind::Permission},
        Case{EROFS, ErrorKind::Permission}, Case{EEXIST, ErrorKind::Exists},
        Case{EISDIR, ErrorKind::NotRegularFile}, Case{EFBIG, ErrorKind::TooLarge},
        Case{EILSEQ, ErrorKind::Parse}, Case{EIO, ErrorKind::Io}, Case{ENOSPC, ErrorKind::Io}}) {
    Failure f = Failure::from_errno(c.errnum);
    EXPECT_EQ(f.kind, c.kind) << c.errnum;
    EXPECT_EQ(f.errnum, c.errnum);
  }
}

TEST(Failure, KindNamesAreDistinctWireNames) {
  std::set<std::string> seen;
  // Visits the values 0 through Other, so a kind numbered after Other would escape both checks.
  for (int k = 0; k <= static_cast<int>(ErrorKind::Other); ++k) {
    std::string name(to_text(static_cast<ErrorKind>(k)));
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << name;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_EQ(to_text(ErrorKind::NotFound), "not_found");
  EXPECT_EQ(to_text(ErrorKind::NotRegularFile), "not_regular_file");
}

// The window program adopts the user's locale; the core's messages must not.
TEST(Failure, SystemMessagesAreTheSameInEveryLocale) {
  const char* before = setlocale(LC_ALL, nullptr);
  // A later setlocale call may overwrite the returned string, so it is copied before the switch.
  std::string saved = before != nullptr ? before : "C";
  if (setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr)
    GTEST_SKIP() << "fr_FR.UTF-8 is not generated (make deps)";
  std::string localized = std::strerror(ENOENT);
  std::string ours = system_message(ENOENT);
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(ours, "No such file or directory");
  // Shows that the locale was in effect: the C library itself answered in French.
  EXPECT_NE(localized, ours);
}

}  // namespace
}  // namespace corvane::schema
