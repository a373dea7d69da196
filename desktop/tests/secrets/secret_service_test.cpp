// The Secret Service store against a real GNOME Keyring on a private session bus, started by
// tests/secrets/secret-service-session (see desktop/app.cmake for the runs).

#include "services/secret_service.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "process.hpp"

namespace corvane::desktop {
namespace {

using testing::run_process;

// Returns void because gtest's ASSERT macros can only be used in such a function. The null check
// comes first, since a string_view must not be built from a null pointer.
void expect_session(std::string_view mode) {
  const char* got = std::getenv("CORVANE_SECRET_SERVICE_MODE");
  ASSERT_NE(got, nullptr) << "run under tests/secrets/secret-service-session " << mode;
  ASSERT_EQ(std::string_view(got), mode);
}

const SecretKey kKey{"/home/ana/apis", "shop.yaml", "staging", "apiToken"};

// What a client that is not Corvane finds under the key's attributes.
std::string other_client_lookup(const SecretKey& key) {
  // The attribute names are spelled out here, apart from the store's own code, so renaming one
  // there shows up as a failed lookup.
  auto r = run_process({"/usr/bin/secret-tool", "lookup", "workspace", key.workspace, "collection",
                        key.collection, "environment", key.environment, "name", key.name});
  return r.out;
}

// True when a file under HOME and the XDG folders of the session holds text (the keyring's own
// files are encrypted, so a hit means a plain-text copy).
bool any_file_holds(const std::string& text) {
  namespace fs = std::filesystem;
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const char* dir = std::getenv(var);
    // An unset variable or a folder not yet made is passed over, as the directory iterator would
    // throw on a missing path.
    if (dir == nullptr || !fs::exists(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      // Reads the whole file, so text that spans lines is found too. The extra parentheses around
      // the first argument keep the line from being parsed as a function declaration.
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (content.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

TEST(SecretServiceUnlocked, KeepsReplacesAndDeletesUnderAllFourAttributes) {
  expect_session("unlocked");
  auto store = services::make_secret_service_store();

  // A lookup answers on two levels: the result says whether the store could be asked, the optional
  // inside whether the key has a value. An absent key is thus a success holding nullopt.
  auto none = store->lookup(kKey);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, std::nullopt);

  // The bytes C3 A9 are one UTF-8 letter; with the spaces and the line break they show that a
  // value comes back byte for byte.
  const std::string first = "s3cr\xC3\xA9t with spaces\nand a second line";
  ASSERT_TRUE(store->store(kKey, first));
  auto read = store->lookup(kKey);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, first);
  EXPECT_EQ(other_client_lookup(kKey), first);
  // Searches for the first line alone, so a copy that wrote the line break in another form would
  // still be found.
  EXPECT_FALSE(any_file_holds("s3cr\xC3\xA9t with spaces"));

  ASSERT_TRUE(store->store(kKey, "second"));
  EXPECT_EQ(*store->lookup(kKey), "second");

  // A key that differs in any one attribute is another secret.
  SecretKey others[] = {kKey, kKey, kKey, kKey};
  others[0].workspace = "/home/ana/other";
  others[1].collection = "other.yaml";
  others[2].environment = "production";
  // Differs from apiToken only in the case of one letter, so names have to be matched with case.
  others[3].name = "apitoken";
  for (const auto& other : others) {
    auto missing = store->lookup(other);
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(*missing, std::nullopt) << other.workspace << " " << other.collection << " "
                                      << other.environment << " " << other.name;
    // Removing an absent key succeeds with false. The lookup after the loop shows that none of
    // these four removals touched the stored secret.
    auto removed = store->remove(other);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
  }
  EXPECT_EQ(*store->lookup(kKey), "second");

  auto removed = store->remove(kKey);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_TRUE(*removed);
  EXPECT_EQ(*store->lookup(kKey), std::nullopt);
  EXPECT_EQ(other_client_lookup(kKey), "");
  EXPECT_FALSE(*store->remove(kKey));

  // An empty value is a value, not an absent one.
  ASSERT_TRUE(store->store(kKey, ""));
  EXPECT_EQ(*store->lookup(kKey), std::optional<std::string>(""));
}

// Stores a value while the keyring is open, locks it through libsecret from outside the store,
// then expects all three operations to fail as locked. The keyring stays locked afterwards, so a
// test that needs it open has to run before this one or in another session.
TEST(SecretServiceLocked, SaysLockedAndNeverPromptsOrFallsBack) {
  expect_session("unlocked");
  auto store = services::make_secret_service_store();
  ASSERT_TRUE(store->store(kKey, "kept before the lock"));

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* login = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(login, nullptr);
  // The list only borrows login: g_list_free frees the list cells, and the collection's reference
  // is dropped on its own below.
  GList* objects = g_list_append(nullptr, login);
  // The call returns how many objects were locked, so at least 1 means the default collection is
  // now closed.
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(login);
  g_object_unref(service);

  auto expect_locked = [](const SecretError& e) {
    EXPECT_EQ(e.reason, SecretError::Reason::locked);
    EXPECT_NE(e.message.find("locked"), std::string::npos) << e.message;
    EXPECT_EQ(e.failure().kind, schema::ErrorKind::Permission);
  };
  auto read = store->lookup(kKey);
  ASSERT_FALSE(read);
  expect_locked(read.error());
  auto stored = store->store(kKey, "written while locked");
  ASSERT_FALSE(stored);
  expect_locked(stored.error());
  auto removed = store->remove(kKey);
  ASSERT_FALSE(removed);
  expect_locked(removed.error());
  EXPECT_FALSE(any_file_holds("written while locked"));
}

// Making the store succeeds even with no service on the bus; the failure comes with each call, so
// callers must check every result and not just the store pointer.
TEST(SecretServiceAbsent, EveryCallNamesTheMissingServiceAndKeepsNothing) {
  expect_session("absent");
  auto store = services::make_secret_service_store();
  auto expect_absent = [](const SecretError& e) {
    EXPECT_EQ(e.reason, SecretError::Reason::absent);
    EXPECT_NE(e.message.find("Secret Service"), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("never kept in plain text"), std::string::npos) << e.message;
  };
  auto read = store->lookup(kKey);
  ASSERT_FALSE(read);
  expect_absent(read.error());
  auto stored = store->store(kKey, "nowhere to keep this");
  ASSERT_FALSE(stored);
  expect_absent(stored.error());
  auto removed = store->remove(kKey);
  ASSERT_FALSE(removed);
  expect_absent(removed.error());
  EXPECT_FALSE(any_file_holds("nowhere to keep this"));
}

}  // namespace
}  // namespace corvane::desktop
