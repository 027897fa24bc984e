/*
 * Points HOME and the XDG variables at a fresh directory while the object lives. set() and unset()
 * save a variable's value at the first touch, and the destructor puts it back. The environment
 * belongs to the whole process, so nested objects must end in reverse order.
 */
#pragma once
// A temporary HOME with its XDG folders for one test; the environment is restored and the
// folder removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velumo::testing {

class TempHome {
  public:
    TempHome() {
        // mkdtemp writes the final name over the X's, so it needs a writable buffer.
        std::string templ =
            (std::filesystem::temp_directory_path() / "velumo-home-XXXXXX").string();
        root_ = ::mkdtemp(templ.data());
        set("HOME", root_);
        set("XDG_DATA_HOME", root_ / ".local/share");
        set("XDG_CONFIG_HOME", root_ / ".config");
        set("XDG_CACHE_HOME", root_ / ".cache");
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome() {
        for (const auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // With an error_code a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::filesystem::path& path() const { return root_; }
    // Names the folder without creating it.
    std::filesystem::path dataFolder() const { return root_ / ".local/share/Velumo"; }

    void set(const std::string& name, const std::filesystem::path& value) {
        // A second change must not overwrite the saved original; nullopt records that the variable
        // was not set.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::unsetenv(name.c_str());
    }

  private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velumo::testing
