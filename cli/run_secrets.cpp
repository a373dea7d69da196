/*
 * Looks up each wanted name in the process's secret store and returns all the values, or one error
 * listing the names that have none; a failure of the store itself ends the search at once.
 */
#include "run_secrets.hpp"

#include "corvane/desktop/secrets.hpp"

namespace corvane::cli {

schema::Result<schema::TextMap> run_secrets(std::string_view environment,
                                            const std::vector<std::string>& names) {
  auto store = desktop::secret_store();
  schema::TextMap values;
  std::vector<std::string> missing;
  for (const auto& name : names) {
    auto value = store->lookup({"", "", std::string(environment), name});
    if (!value) return schema::err(std::move(value.error().message));
    if (*value) {
      values.insert_or_assign(name, std::move(**value));
    } else {
      missing.push_back(name);
    }
  }
  if (missing.empty()) return values;
  std::string text = missing.size() == 1 ? "the secret '" : "the secrets '";
  // For a, b and c this gives 'a', 'b' and 'c', with the outer quotes coming from the text before
  // and after the loop.
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) text += i + 1 == missing.size() ? "' and '" : "', '";
    text += missing[i];
  }
  text += "' of environment '" + std::string(environment) + "' ";
  text += missing.size() == 1 ? "has no value" : "have no value";
  text += ": set " + desktop::secret_variable(missing[0]) + " or pass --secret " + missing[0] +
          "=VALUE";
  return schema::err(std::move(text));
}

}  // namespace corvane::cli
