// vorn: the command line of the terminal front end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "services/services.h"
#include "shell/shell.h"
#include "shell/tty/front_end.h"

namespace {

const char USAGE[] =
    "Usage: vorn [OPTION]...\n"
    "Runs the 6809 guest system \"vorn.bin\" of the current directory. The type-ahead file\n"
    "\"startup.txt\", the disk images the guest mounts and the printer \"LPT1:\" are files of\n"
    "that directory too.\n"
    "\n"
    "  --tty            draw the screen in this terminal; the default when standard input\n"
    "                   and output are both terminals\n"
    "  --headless       draw nothing: keys come from \"startup.txt\" and then standard input,\n"
    "                   and the final screen is printed when the run ends; the default\n"
    "                   otherwise\n"
    "  --image FILE     the guest system image in place of \"vorn.bin\"\n"
    "  --dir DIR        the directory the guest's files are in (vorn changes to it first)\n"
    "  --printer PATH   the printer device or file in place of \"LPT1:\"\n"
    "  --max-seconds N  end after N seconds as if the window were closed (exit status 2)\n"
    "  --attrs          headless: mark highlighted text of the final screen with ESC [7m ...\n"
    "                   ESC [0m (reverse video)\n"
    "  --version        print the version and exit\n"
    "  --help           print this help and exit\n"
    "\n"
    "FILE and PATH are taken relative to the directory vorn was started in.\n"
    "\n"
    "Menu: Ctrl-] and then r Reset, f Flush, a Abort, x Exit, s Suspend, c CapSwitch,\n"
    "d Autodate, h About; Esc leaves the menu, Ctrl-] Ctrl-] types one Ctrl-].\n"
    "The line under the screen shows the three modes.\n"
    "\n"
    "Headless input goes to the guest one byte at a time, each once the guest has read the\n"
    "one before. Ctrl-] and a letter in it runs that menu command when the guest has read\n"
    "everything before it and waits for a key again. When the input has ended and the guest\n"
    "waits for a key (it spends two whole slices polling the console with nothing to read),\n"
    "the run ends as if the window were closed. With Suspend off the waiting cannot be seen:\n"
    "menu commands then run as soon as they are reached and only the guest or --max-seconds\n"
    "ends the run. Cells holding a control code are shown as '?'.\n"
    "\n"
    "Exit status: 0 normal end, 1 the guest system image could not be loaded, 2 the time\n"
    "limit ended the run, 3 bad command line or no usable terminal, 128+N ended by signal N.\n";

std::string image_path;
std::string printer_path;

[[noreturn]] void bad_usage(const char* format, const char* what) {
    std::fprintf(stderr, "vorn: ");
    std::fprintf(stderr, format, what);
    std::fprintf(stderr, "\nTry 'vorn --help'.\n");
    std::exit(EXIT_BAD_START);
}

// Names from the command line mean what they mean where vorn was started, also after --dir.
std::string from_start_directory(const char* name) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(name, error);
    return error ? std::string(name) : path.string();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const char* directory = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) bad_usage("%s needs a value", argv[i]);
            return argv[++i];
        };
        if (arg == "--tty") options.tty = true;
        else if (arg == "--headless") options.headless = true;
        else if (arg == "--attrs") options.attrs = true;
        else if (arg == "--image") image_path = from_start_directory(value());
        else if (arg == "--printer") printer_path = from_start_directory(value());
        else if (arg == "--dir") directory = value();
        else if (arg == "--max-seconds") {
            const char* text = value();
            char* end = nullptr;
            options.max_seconds = std::strtol(text, &end, 10);
            if (*text == '\0' || *end != '\0' || options.max_seconds <= 0)
                bad_usage("--max-seconds needs a whole number of seconds above 0, not '%s'", text);
        } else if (arg == "--version") {
            char version[80];
            about_version_text(version);
            std::printf("vorn %s\n", version);
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else {
            bad_usage("unknown option '%s'", argv[i]);
        }
    }
    if (options.tty && options.headless) bad_usage("%s", "choose one of --tty and --headless");
    if (!options.tty && !options.headless)
        options.tty = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);

    if (directory && chdir(directory) != 0) {
        std::fprintf(stderr, "vorn: cannot change to directory '%s': %s\n", directory,
                     std::strerror(errno));
        return EXIT_BAD_START;
    }
    if (!image_path.empty()) boot_image_name = image_path.c_str();
    if (!printer_path.empty()) printer_device_name = printer_path.c_str();
    // A missing image is no error to the guest (it runs on empty memory), but a user who
    // started vorn in the wrong directory wants to know.
    if (access(boot_image_name, R_OK) != 0)
        std::fprintf(stderr, "vorn: note: no guest system image '%s' here; the guest runs on "
                             "empty memory\n", boot_image_name);

    shell_window_created();
    int status = options.tty ? run_tty(options) : run_headless(options);
    // The banner wipes the boot's failure message, as on the desktop; say it where it stays.
    if (status == EXIT_BOOT_FAILED)
        std::fprintf(stderr, "vorn: the guest system image '%s' could not be loaded: it must hold "
                             "8 header bytes and the 16384 bytes of 0xC000-0xFFFF\n",
                     boot_image_name);
    return status;
}
