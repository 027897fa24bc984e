/*
 * Declares the GTK implementation of the Dialogs interface. Methods with a callback return before
 * the person answers, and the answer arrives later through `done`, so the GTK main loop has to be
 * running; showError alone reports nothing back.
 */
#pragma once
// Alerts, confirmations, prompts and the open panel with GTK, modal to the application.

#include <gtk/gtk.h>

#include "platform/Dialogs.h"

namespace velumo {

class GtkDialogs final : public Dialogs {
  public:
    explicit GtkDialogs(GtkApplication* app) : app_(app) {}
    void alert(const std::string& message, std::function<void()> done) override;
    void confirm(const std::string& message, std::function<void(bool)> done) override;
    void prompt(const std::string& message, const std::string& defaultText,
                std::function<void(std::optional<std::string>)> done) override;
    void openFiles(bool multiple, const std::string& acceptLabel,
                   std::function<void(std::vector<std::string>)> done) override;
    void chooseFolder(const std::string& message, const std::string& acceptLabel,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;
    void saveFile(const std::string& name, const std::string& filterPattern,
                  std::function<void(std::optional<std::filesystem::path>)> done) override;
    void showError(const std::string& message, const std::string& detail) override;
    void ask(const std::string& title, const std::string& message, const std::string& informative,
             const std::vector<std::string>& buttons, std::function<void(size_t)> done) override;

  private:
    // Looked up again for each dialog instead of being stored, because the active window changes.
    GtkWindow* parent() const;
    // Borrowed: no reference is taken or released here, so the application must outlive this
    // object's use.
    GtkApplication* app_;
};

}  // namespace velumo
