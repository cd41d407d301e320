// The one command line of vorn and vorn-fltk, parsed with CLI11.
#include "shell/options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "dap/dap.h"
#include "debug/debugger.h"
#include "services/services.h"
#include "shell/keymap.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "shell/transcript.h"

namespace fs = std::filesystem;

namespace {

// Names from the command line mean what they mean where the program was started, also after
// --dir changes the directory.
std::string from_start_directory(const std::string& name) {
    // Works on the text of the name alone apart from asking for the current directory, so the file
    // need not exist yet. Started in /home/u, "x/../keys.map" becomes "/home/u/keys.map". If the
    // current directory cannot be found, the name stays as typed.
    std::error_code error;
    fs::path path = fs::absolute(name, error);
    return error ? name : path.lexically_normal().string();
}

// The match is exact: "On" or "1" is refused. The exception is a CLI::ParseError, so
// parse_options() catches it and prints its text, which starts with the option's name.
int on_off(const std::string& option, const std::string& value) {
    if (value == "on") return 1;
    if (value == "off") return 0;
    throw CLI::ValidationError(option, "needs on or off, not '" + value + "'");
}

DriveMount drive_mount(const std::string& value) {
    size_t equals = value.find('=');
    // The first '=' must be at index 1, which allows exactly one character for the drive: "12=a"
    // and "=a" fail, and so does a value without '=', where find gives npos. Only then is value[0]
    // looked at. The size test refuses "2=", a drive without a file.
    if (equals != 1 || value[0] < '0' || value[0] > '3' || value.size() == 2)
        throw CLI::ValidationError("--mount", "needs N=FILE with N a drive 0-3, not '" + value + "'");
    // Everything after the first '=' is the file name, so "1=a=b.dsk" means drive 1 and "a=b.dsk".
    // The length is checked on the absolute path, so a short name can still be too long when the
    // program starts in a deep directory; one byte stays free for the closing zero.
    DriveMount mount{value[0] - '0', from_start_directory(value.substr(2))};
    // The drive keeps the name for its write-back; a longer one would be cut short there.
    if (mount.path.size() >= sizeof DriveRecord::path)
        throw CLI::ValidationError("--mount", "the path of '" + value.substr(2) + "' is longer than " +
                                                  std::to_string(sizeof DriveRecord::path - 1) +
                                                  " characters");
    return mount;
}

// The usage line, the description, then each group with one line per option: the names, the
// value's form, the description.
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter() { column_width(22); }
    // A flag has type size 0 and shows its names only; an option with a value adds a space and its
    // type_name() text, as in "--speed MHZ".
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_type_size() == 0 ? std::string() : " " + option->get_type_name();
    }
    // Groups appear in the order in which define_options() first uses them. Options are matched to
    // a group by its exact text, so an option given a differently spelt group gets a heading of
    // its own.
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::string out = "Usage: " + app->get_name() + " [OPTION]...\n" + app->get_description() + "\n";
        for (const std::string& group : app->get_groups()) {
            out += "\n" + group + ":\n";
            for (const CLI::Option* option : app->get_options(
                     [&group](const CLI::Option* option) { return option->get_group() == group; }))
                out += make_option(option, false);
        }
        return out + "\n" + app->get_footer() + "\n";
    }
};

// make_help() prints this and the footer unchanged, so the line breaks written here are the ones
// the user sees.
const char DESCRIPTION[] =
    "Runs the 6809 guest system \"vorn.bin\" of the current directory. The type-ahead\n"
    "file \"startup.txt\", the disk images the guest mounts and the printer \"LPT1:\"\n"
    "are files of that directory too.";

// Plain text that nothing ties to the code: a new menu key or exit status has to be added here by
// hand.
const char FOOTER[] =
    "FILE and PATH are taken relative to the directory the program was started in.\n"
    "\n"
    "Menu (terminal): Ctrl-] and then r Reset, f Flush, a Abort, x Exit, s Suspend,\n"
    "c CapSwitch, d Autodate, h About, w Save State, g the debugger; Esc leaves the\n"
    "menu, Ctrl-] Ctrl-] types one Ctrl-]. In the debugger, help lists its commands\n"
    "and continue goes back to the guest.\n"
    "\n"
    "Headless input goes to the guest one byte at a time, each once the guest has\n"
    "read the one before; Ctrl-] and a letter in it runs that menu command once the\n"
    "guest has read everything before it and waits for a key. When the input has\n"
    "ended and the guest waits for a key, the run ends as if the window were closed.\n"
    "Cells holding a control code are shown as '?'.\n"
    "\n"
    "Exit status: 0 normal end, 1 the guest system image could not be loaded, 2 the\n"
    "time limit ended the run, 3 bad command line or no usable terminal or display,\n"
    "4 a drive's changes could not be written back (a recovery copy holds them),\n"
    "5 a replay differed from its recording, 128+N ended by signal N.";

// Every option, by group. The value lands in `options` as the command line is parsed.
void define_options(CLI::App& app, Options& options) {
    // The last front end named wins, as a later value of any option does: an alias or a
    // script's own choice can be overridden on the command line.
    auto choose = [&options](FrontEndChoice choice) {
        // The choice is captured by value because choose() has long returned when CLI11 runs the
        // callback. The argument is the number of times the flag was given, which does not matter
        // here.
        return [&options, choice](std::int64_t) { options.front_end = choice; };
    };
    // The returned callback refers to a field of `options`, so that record must live as long as
    // the app does. The path is made absolute during parsing, before start_options() changes
    // directory.
    auto file = [](std::string& field) {
        return [&field](const std::string& value) { field = from_start_directory(value); };
    };
    auto mode = [](int& field, const char* name) {
        return [&field, name](const std::string& value) { field = on_off(name, value); };
    };

    const char* front_end = "Front end (the first that works: window, terminal, headless)";
    app.add_flag_function("--window", choose(FrontEndChoice::window),
                          "the desktop window; needs a display")->group(front_end);
    app.add_flag_function("--tty", choose(FrontEndChoice::tty),
                          "draw in this terminal (standard input and output)")
        ->group(front_end);
    app.add_flag_function("--headless", choose(FrontEndChoice::headless),
                          "draw nothing: keys from \"startup.txt\", then standard input")
        ->group(front_end);

    const char* files = "Files";
    // Kept as typed, unlike the file options: start_options() hands it to chdir() while the start
    // directory is still the current one, so a relative name resolves correctly without being made
    // absolute.
    app.add_option_function<std::string>("--dir", [&options](const std::string& value) {
           options.dir = value;
       }, "the directory of the guest's files (changed to first)")
        ->type_name("DIR")->group(files);
    app.add_flag("--demo", options.demo,
                 "run the demo guest in your own copy of its files")
        ->group(files);
    app.add_option_function<std::string>("--image", file(options.image),
                                         "the guest system image in place of \"vorn.bin\"")
        ->type_name("FILE")->group(files);
    app.add_option_function<std::string>("--printer", file(options.printer),
                                         "the printer device or file in place of \"LPT1:\"")
        ->type_name("PATH")->group(files);
    // TakeAll overrides the TakeLast that Parser sets for the other options, which would keep only
    // the last drive. expected(1) ties one value to each --mount, where a vector option would
    // otherwise also take the arguments that follow.
    app.add_option_function<std::vector<std::string>>("--mount",
           [&options](const std::vector<std::string>& values) {
               // The values come in command line order, and start_options() mounts them in that
               // order. One bad value throws and ends the parse. A drive named twice passes here;
               // start_options() refuses it.
               for (const std::string& value : values) options.mounts.push_back(drive_mount(value));
           }, "FILE in drive N (0-3) from the start; repeatable")
        ->type_name("N=FILE")->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(files);
    app.add_option_function<std::string>("--keymap", file(options.keymap),
                                         "the bytes arrows, Home, F1... send (none by default)")
        ->type_name("FILE")->group(files);
    app.add_option_function<std::string>("--transcript", file(options.transcript),
                                         "append everything the terminal shows to FILE as text")
        ->type_name("FILE")->group(files);

    const char* states = "Saved states";
    app.add_option_function<std::string>("--save-state", file(options.save_state),
                                         "a close (end of input, signal) freezes the machine in "
                                         "FILE")
        ->type_name("FILE")->group(states);
    app.add_option_function<std::string>("--load-state", file(options.load_state),
                                         "resume the machine saved in FILE")
        ->type_name("FILE")->group(states);

    // These three go through on_off() and land as 0 or 1. An option left out keeps the 1 that
    // Options starts with.
    const char* modes = "Modes at start (each on by default)";
    app.add_option_function<std::string>("--capswitch", mode(options.capswitch, "--capswitch"),
                                         "swap the case of typed letters")
        ->type_name("on|off")->group(modes);
    app.add_option_function<std::string>("--suspend", mode(options.suspend, "--suspend"),
                                         "give the processor away while the guest waits")
        ->type_name("on|off")->group(modes);
    app.add_option_function<std::string>("--autodate", mode(options.autodate, "--autodate"),
                                         "set the guest's date every minute")
        ->type_name("on|off")->group(modes);

    const char* scripts = "Scripts";
    app.add_option_function<std::string>("--max-seconds", [&options](const std::string& value) {
           char* end = nullptr;
           // strtol reports an overflow through errno but does not clear it on success, so an
           // older ERANGE would otherwise be taken for this call's.
           errno = 0;
           long seconds = std::strtol(value.c_str(), &end, 10);
           // `end` must reach the closing zero, so "60s" is refused; the empty string needs its
           // own test because there `end` is at the closing zero too. "0" is refused although
           // Options uses 0 for no limit: leaving the option out gives that. The upper bound is
           // 100 years of 365 days, 3,153,600,000 seconds.
           if (value.empty() || *end != '\0' || seconds <= 0 || errno == ERANGE ||
               seconds > 100L * 365 * 24 * 3600)
               throw CLI::ValidationError("--max-seconds",
                                          "needs a whole number of seconds above 0, not '" + value + "'");
           options.max_seconds = seconds;
       }, "end after N seconds as if the window were closed")
        ->type_name("N")->group(scripts);
    app.add_flag("--attrs", options.attrs,
                 "headless: final screen's highlight as ESC [7m ... ESC [0m")
        ->group(scripts);

    const char* debugger = "Debugger and speed";
    app.add_flag("--debug", options.debug, "start with the guest stopped in the debugger")->group(debugger);
    app.add_option_function<std::string>("--debug-script", file(options.debug_script),
                                         "run FILE's debugger commands whenever the guest stops")
        ->type_name("FILE")->group(debugger);
    app.add_option_function<std::string>("--debug-log", file(options.debug_log),
                                         "the debugger's commands and output (standard error)")
        ->type_name("FILE")->group(debugger);
    app.add_option_function<std::string>("--speed", [&options](const std::string& value) {
           char* end = nullptr;
           double mhz = std::strtod(value.c_str(), &end);
           // Written as !(mhz >= 0) and not mhz < 0 so that "nan", which strtod accepts, is
           // refused: every comparison with it is false. "inf" fails the upper bound. 0 is allowed
           // and means no limit on the speed.
           if (value.empty() || *end != '\0' || !(mhz >= 0) || mhz > 10000)
               throw CLI::ValidationError("--speed", "needs MHz from 0 to 10000, not '" + value + "'");
           options.speed_mhz = mhz;
       }, "the guest's clock in MHz (1, 2.5, ...); 0: flat out")
        ->type_name("MHZ")->group(debugger);
    app.add_flag("--history", options.history,
                 "keep the machine's past from the start, for going back in the debugger")
        ->group(debugger);
    app.add_option_function<std::string>("--record", file(options.record),
                                         "write the run's inputs and machine hashes to FILE")
        ->type_name("FILE")->group(debugger);
    app.add_option_function<std::string>("--replay", file(options.replay),
                                         "run FILE's recorded inputs again; stop where it differs")
        ->type_name("FILE")->group(debugger);

    app.add_option_function<std::string>("--symbols", file(options.symbols),
                                         "names (and source lines) for the debugger, profile and coverage")
        ->type_name("FILE")->group(debugger);
    app.add_option_function<std::string>("--profile", file(options.profile),
                                         "calls and cycles per routine into FILE and FILE.folded")
        ->type_name("FILE")->group(debugger);
    app.add_option_function<std::string>("--coverage", file(options.coverage),
                                         "addresses run, read, written: FILE (lcov), FILE.map")
        ->type_name("FILE")->group(debugger);

    const char* editor = "Editor (the Debug Adapter Protocol)";
    app.add_flag("--dap", options.dap,
                 "talk to an editor's debugger on standard input and output")
        ->group(editor);
    app.add_option_function<std::string>("--dap-port", [&options](const std::string& value) {
           char* end = nullptr;
           long port = std::strtol(value.c_str(), &end, 10);
           // errno is not needed here: on overflow strtol returns the largest or smallest long,
           // and both fall outside the range. Port 0 is valid, which is why Options marks "no
           // port" with -1. After this check the cast to int loses nothing.
           if (value.empty() || *end != '\0' || port < 0 || port > 65535)
               throw CLI::ValidationError("--dap-port", "needs a port from 0 to 65535, not '" + value + "'");
           options.dap_port = static_cast<int>(port);
       }, "let an editor's debugger attach on 127.0.0.1 port N")
        ->type_name("N")->group(editor);

    const char* general = "General";
    // CLI11 gives each app a help flag of its own; this call replaces it, which puts it in the
    // last group with --version.
    app.set_help_flag("-h,--help", "print this help and exit")->group(general);
    // Throwing leaves the parse at once; parse_options() catches the exception and prints the
    // version there.
    app.add_flag_callback("--version", [] { throw CLI::CallForVersion(); },
                          "print the version and exit")
        ->group(general);
}

// Ties a CLI11 app to one Options record. The callbacks hold references into that record, so it
// must outlive the Parser, and parsing writes straight into it.
struct Parser {
    CLI::App app;
    explicit Parser(Options& options) : app(DESCRIPTION, options.program) {
        // The app's name, which the usage line shows, is options.program as it stands now; a front
        // end with another name has to set it before it makes a Parser.
        app.formatter(std::make_shared<HelpFormatter>());
        app.footer(FOOTER);
        // As most commands do: a later value replaces an earlier one (./run adds its own --dir).
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // Must come after the defaults above: CLI11 copies them into an option when it is created,
        // so options defined earlier would keep its own policy and refuse a second value.
        define_options(app, options);
    }
};

}  // namespace

std::string options_help(const Options& options) {
    // The parser needs a record it may write to, and `options` is const. Nothing is parsed here,
    // so of the copy only the program name reaches the text.
    Options scratch = options;
    Parser parser(scratch);
    return parser.app.help();
}

int parse_options(int argc, char** argv, Options& options) {
    // Options not on the command line keep the values the caller put in. Callbacks write as they
    // run, so after a failure `options` may be partly filled in; the caller is to exit with the
    // status returned and not use it.
    Parser parser(options);
    try {
        // Help, version and errors all arrive as exceptions. CallForHelp and CallForVersion are
        // ParseErrors too, so their handlers must stand before the general one, or --help would
        // end as a bad command line.
        parser.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(parser.app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        char version[80];
        about_version_text(version);
        std::printf("%s %s\n", options.program.c_str(), version);
        return 0;
    } catch (const CLI::ParseError& error) {
        std::string message = error.what();
        // ExtrasError means arguments were left that no option took. Only the first is named:
        // "--sped" gives "unknown option '--sped'", "a.dsk" gives "unexpected argument 'a.dsk'".
        // Messages thrown by the callbacks above fit neither case and are printed as they are.
        if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
            std::string first = parser.app.remaining().empty() ? "" : parser.app.remaining()[0];
            message = (first.rfind('-', 0) == 0 ? "unknown option '" : "unexpected argument '") +
                      first + "'";
        } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
            // CLI11 says "--dir: 1 required DIR missing"
            message = message.substr(0, message.find(':')) + " needs a value";
        }
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", options.program.c_str(),
                     message.c_str(), options.program.c_str());
        return EXIT_BAD_START;
    }
    return -1;
}

namespace {

// A copy of the name that start_options() takes, because finish_options() gets no Options and
// still has to begin its messages with it.
std::string program_name = "vorn";

// Returns the status as well as printing, so each failing step of start_options() can report and
// leave in one statement.
int bad_start(const Options& options, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", options.program.c_str(), message.c_str());
    return EXIT_BAD_START;
}

}  // namespace

namespace {

// Where the demo guest's files were installed (share/vorn/demo beside bin/), or in a build tree
// the demo directory beside the programs.
std::string installed_demo() {
    // Only the directory is of use here, not the name "vorn". If the program's own path cannot be
    // read, front_end_path() returns the bare name, its parent is empty, and both candidates are
    // then looked up from the current directory.
    fs::path programs = fs::path(front_end_path("vorn")).parent_path();
    for (const fs::path& candidate : {programs / ".." / "share" / "vorn" / "demo", programs / "demo"}) {
        std::error_code error;
        // A directory counts as the demo only if it holds vorn.bin. The error_code form makes a
        // missing candidate simply false, so the next one is tried.
        if (fs::is_regular_file(candidate / "vorn.bin", error)) return candidate.lexically_normal();
    }
    return {};
}

// Copies every file of the installed demo that the user's directory lacks; what is there (the
// user's own changes to the disk, say) stays as it is.
std::string prepare_demo(std::string& directory) {
    // Returns the reason for a failure, or an empty string when the demo is ready. `directory` is
    // filled in on the way, for start_options() to change to.
    std::string from = installed_demo();
    if (from.empty()) return "the demo guest is not installed beside this program";
    directory = demo_directory();
    std::error_code error;
    // Makes the missing parents too, and a directory that already exists is no error, so later
    // runs pass through here as well.
    fs::create_directories(directory, error);
    if (error) return "cannot make " + directory + ": " + error.message();
    // If the directory cannot be opened, the iterator starts at its end, the loop does not run,
    // and the check after it reports the error.
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
        fs::path to = fs::path(directory) / entry.path().filename();
        // Subdirectories are passed over. The exists test is what protects the user's changed
        // disks: after deleting one file, the next run brings back that file alone.
        if (!entry.is_regular_file() || fs::exists(to)) continue;
        fs::copy_file(entry.path(), to, error);
        if (error) return "cannot copy " + entry.path().string() + " to " + to.string() + ": " +
                          error.message();
        // copy_file carries the source's permissions over, and installed files are often
        // read-only. The owner's read and write bits are added so that the guest can change its
        // disks; the other bits stay.
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                        error);
    }
    if (error) return "cannot read " + from + ": " + error.message();
    return {};
}

}  // namespace

std::string demo_directory() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as if it were unset. With HOME unset or empty as well,
    // the result is ".local/share/vorn/demo" under the current directory.
    if (data && data[0] == '/') return (fs::path(data) / "vorn" / "demo").string();
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : ".") / ".local" / "share" / "vorn" / "demo").string();
}

// The order of the steps matters: the default state file's path is fixed before any chdir(), and
// the directory is changed before anything else is opened. The first failure returns at once and
// undoes nothing already done, so the caller must end the program.
int start_options(const Options& options) {
    program_name = options.program;
    // Where a Save State goes without --save-state: where "--load-state vorn.state" looks.
    StateFiles state_files{options.save_state, options.load_state,
                           from_start_directory(DEFAULT_STATE_FILE), {}};
    static std::string demo_dir;
    if (options.demo) {
        // Both would change the directory. With this refused, at most one of the two chdir() calls
        // below runs, so a relative --dir is resolved from the start directory.
        if (!options.dir.empty()) return bad_start(options, "--demo and --dir: choose one");
        std::string why = prepare_demo(demo_dir);
        if (!why.empty()) return bad_start(options, "--demo: " + why);
        if (chdir(demo_dir.c_str()) != 0)
            return bad_start(options, "cannot change to directory '" + demo_dir +
                                          "': " + std::strerror(errno));
    }
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0)
        return bad_start(options, "cannot change to directory '" + options.dir +
                                      "': " + std::strerror(errno));
    // Only a name that was given replaces the default. The global keeps a pointer into the string
    // of `options`, so that string must not be changed or destroyed while the guest runs.
    if (!options.image.empty()) boot_image_name = options.image.c_str();
    if (!options.printer.empty()) printer_device_name = options.printer.c_str();
    capswitch_mode = options.capswitch;
    suspend_mode = options.suspend;
    autodate_mode = options.autodate;

    // Indexed by drive number without a check, because drive_mount() lets only 0 to 3 into
    // options.mounts. Code that fills mounts another way must keep to that range.
    bool given[4] = {};
    for (const DriveMount& mount : options.mounts) {
        std::string what = "--mount " + std::to_string(mount.drive) + "=" + mount.path + ": ";
        if (given[mount.drive])
            return bad_start(options, what + "drive " + std::to_string(mount.drive) +
                                          " is named twice");
        given[mount.drive] = true;
        // The guest's own mount says nothing when it fails; a name on the command line that
        // cannot be used is a bad start.
        int holder = drive_holding(mount.path.c_str());
        if (int error = mount_image(mount.drive, mount.path.c_str())) {
            // `holder` was asked for before the mount. A drive that already had the file explains
            // the failure better than the error number, so it comes first; with "--mount 0=a
            // --mount 1=a" the user reads that the file is in drive 0 already.
            std::string why = holder >= 0      ? "the file is in drive " + std::to_string(holder) + " already"
                              : error == EBUSY ? "another program is using the file"
                                               : file_error_text(error);
            return bad_start(options, what + why);
        }
    }

    // load_keymap() puts the file's name and line into its message, so only the option's name is
    // added here. Both front ends then look keys up in active_keymap.
    if (!options.keymap.empty()) {
        std::string error;
        if (!load_keymap(options.keymap, active_keymap, error))
            return bad_start(options, "--keymap " + error);
    }

    // The list has to be complete before use_state_files() below gets it. It holds only what the
    // command line named: the default printer is not in it.
    for (const DriveMount& mount : options.mounts) state_files.named.push_back(mount.path);
    if (!options.printer.empty()) state_files.named.push_back(options.printer);
    if (std::string why = use_state_files(state_files); !why.empty())
        return bad_start(options, "--load-state " + why);

    int transcript_error = 0;
    if (!options.transcript.empty() && !transcript_open(options.transcript, transcript_error))
        return bad_start(options, "--transcript " + options.transcript + ": " +
                                      file_error_text(transcript_error));
    // Hooked up only once the file is open, since a failed open has already returned above.
    if (!options.transcript.empty()) banner_hook = transcript_start;

    // The remaining debugger options are handed over as one record. attrs, max_seconds, front_end
    // and dap are not used in this function; a front end that acts on them reads them from
    // Options.
    DebugSettings debug;
    debug.stop_at_start = options.debug;
    debug.script = options.debug_script;
    debug.log = options.debug_log;
    debug.speed_mhz = options.speed_mhz;
    debug.symbols = options.symbols;
    debug.profile = options.profile;
    debug.coverage = options.coverage;
    debug.history = options.history;
    debug.record = options.record;
    debug.replay = options.replay;
    std::string error;
    if (!debug_configure(debug, error)) return bad_start(options, error);
    debug_attach_to_shell();
    // Listening comes last, after the debugger is configured and attached. The default of -1 skips
    // it, while 0 passes the test and asks for any free port.
    if (options.dap_port >= 0 && !dap_listen(options.dap_port, error)) return bad_start(options, error);
    return 0;
}

std::string front_end_path(const char* name) {
    std::error_code error;
    // This link leads to the running program's file whatever argv[0] or the current directory
    // says, so it still holds after a chdir(). From /usr/bin/vorn, "vorn-fltk" gives
    // "/usr/bin/vorn-fltk". Without the link the bare name is returned.
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(name) : (self.parent_path() / name).string();
}

void exec_front_end(const char* name, char** argv) {
    std::string program = front_end_path(name);
    // The new program sees its own path as argv[0]; the other arguments go on unchanged, to be
    // parsed again there. execv does not search PATH, so a bare name would mean a file in the
    // current directory.
    argv[0] = program.data();
    execv(program.c_str(), argv);
}

// Both steps run even if the first reports a failure, and neither changes the exit status. The
// debugger's text is printed without a newline added, so it has to end its own last line.
void finish_options() {
    std::string unwritten = debug_finish();
    if (!unwritten.empty()) std::fprintf(stderr, "%s: %s", program_name.c_str(), unwritten.c_str());
    if (!transcript_close())
        std::fprintf(stderr, "%s: the transcript could not be written in full\n",
                     program_name.c_str());
}
