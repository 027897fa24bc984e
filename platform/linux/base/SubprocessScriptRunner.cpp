/*
 * Runs one command to its end and gathers its output and error text into a ScriptResult. run()
 * blocks the calling thread throughout: it opens the error file, spawns the process, reads the
 * pipe, then reads and removes the file.
 */
#include "platform/linux/base/SubprocessScriptRunner.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include "core/AtomicFile.h"
#include "core/Uuid.h"

namespace velumo {

SubprocessScriptRunner::SubprocessScriptRunner(std::vector<std::string> command,
                                               std::filesystem::path temporaryFolder)
    : command_(std::move(command)),
      temporaryFolder_(temporaryFolder.empty() ? std::filesystem::path(g_get_tmp_dir())
                                               : std::move(temporaryFolder)) {}

ScriptResult SubprocessScriptRunner::run(const std::vector<std::string>& arguments) {
    ScriptResult result;
    const std::filesystem::path errorFile = temporaryFolder_ / uuid::upper();
    // O_EXCL refuses a name that already exists, 0600 keeps the text to this user, and O_CLOEXEC
    // keeps the descriptor out of other programs started meanwhile.
    const int errorFd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    // If the file cannot be opened, the script still runs, with its error output discarded.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(GSubprocessFlags(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | (errorFd < 0 ? G_SUBPROCESS_FLAGS_STDERR_SILENCE : 0)));
    if (errorFd >= 0) g_subprocess_launcher_take_stderr_fd(launcher, errorFd);
    // The pointers borrow from command_ and `arguments`, which outlive the spawn. Two leading
    // arguments and one from the request make three pointers plus the closing null.
    std::vector<const char*> argv;
    for (const auto& a : command_) argv.push_back(a.c_str());
    for (const auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);  // closes our copy of the error file's descriptor

    if (!process) {
        result.errorText = error ? error->message : "";
    } else {
        GBytes* out = nullptr;
        if (!g_subprocess_communicate(process, nullptr, nullptr, &out, nullptr, &error)) {
            // Ended and reaped first, so that it no longer writes when the error file is read
            // below.
            g_subprocess_force_exit(process);
            g_subprocess_wait(process, nullptr, nullptr);
        } else {
            // Output is kept only after a normal exit with status 0; the exit status has no
            // meaning for a process ended by a signal.
            if (g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0) {
                gsize size = 0;
                const auto* data =
                    static_cast<const char*>(out ? g_bytes_get_data(out, &size) : nullptr);
                result.output = std::string(data ? data : "", size);
            }
        }
        if (out) g_bytes_unref(out);
        g_object_unref(process);
        result.errorText = readFile(errorFile).value_or("");
    }
    if (error) g_error_free(error);
    std::error_code ec;
    std::filesystem::remove(errorFile, ec);
    return result;
}

}  // namespace velumo
