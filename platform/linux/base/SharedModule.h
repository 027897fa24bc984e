#pragma once
// One of the program's own shared objects, loaded when what it holds is first needed, so that
// the heavy libraries it brings (OCR, PDF, the calendar store) cost nothing at start. Once
// loaded it stays: those libraries register types and threads that cannot be unloaded.

#include <filesystem>
#include <string>

namespace velumo {

class SharedModule {
  public:
    // Loads `file`; on failure the module is empty and error() says why.
    explicit SharedModule(const std::filesystem::path& file);
    ~SharedModule();
    SharedModule(const SharedModule&) = delete;
    SharedModule& operator=(const SharedModule&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // The object the module exports under `name`, or null (then error() says why).
    template <class T>
    const T* entry(const char* name) {
        return static_cast<const T*>(symbol(name));
    }

  private:
    const void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace velumo
