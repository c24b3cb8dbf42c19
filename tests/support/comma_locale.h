// A locale that writes numbers with a decimal comma (de_DE.UTF-8), set for
// the whole test process while the object lives, then the one before it
// again. scripts/install-deps.sh makes the locale where the system lacks it.
#pragma once

#include <clocale>
#include <cstring>
#include <string>

namespace kyt::test {

class CommaLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";

  CommaLocale() {
    const char* before = std::setlocale(LC_ALL, nullptr);
    before_ = before != nullptr ? before : "C";
    // Windows' C library names its locales otherwise.
    for (const char* name : {kName, "de-DE", "German_Germany.1252", "German"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
        active_ = true;
        break;
      }
    }
  }
  ~CommaLocale() { std::setlocale(LC_ALL, before_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // Whether the locale is in force (false: the system lacks it).
  [[nodiscard]] bool active() const { return active_; }
  // What a test says when it is not.
  [[nodiscard]] static std::string Missing() {
    return std::string("the locale ") + kName + " is missing; scripts/install-deps.sh makes it";
  }

 private:
  std::string before_;
  bool active_ = false;
};

}  // namespace kyt::test
