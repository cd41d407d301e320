// vorn-test, which `vorn test` starts: runs test files, each in a process of its own (the machine
// is one per process), up to -j at a time, and prints their results in the order the files were
// named, so the output is the same however the runs interleave.
#include <CLI/CLI.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "debug/profile.h"
#include "host/host.h"
#include "tools/test_file.h"

namespace fs = std::filesystem;

// ---- the runner's host: nothing is drawn, the printer is kept for the checks ----

void refresh_screen() {}
void host_beep() {}
void host_yield() {}
void host_wait_event(int) {}
void host_notice(const char*) {}
// Each open hands out the same handle, and write and close ignore it, so whatever a program prints
// ends up in the one printer_output.
int host_printer_open(const char*) { return 1; }
void host_printer_write(int, const uint8_t* bytes, std::size_t count) {
    printer_output.append(reinterpret_cast<const char*>(bytes), count);
}
void host_printer_close(int) {}

namespace {

// The runner's own exit statuses. A child uses a separate pair, 0 for a result written and 3 for
// none, which finish() reads.
constexpr int EXIT_PASSED = 0, EXIT_FAILED = 1, EXIT_BAD_FILE = 2;

// ---- a result across the process boundary: one field a line, tab-separated, escaped ----

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

std::string unescaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is; without the
        // length test the next line would read past the text.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        // Any letter other than n or t stands for itself, which is also how a doubled backslash
        // becomes one.
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

// Must match decode() in keys, field order and field count. The file's name is not sent, since the
// parent knows it and finish() puts it back; the bad line is written even when it is empty.
std::string encode(const FileResult& r) {
    std::string out = "bad\t" + escaped(r.bad_file) + "\n";
    for (const CaseResult& c : r.cases)
        out += "case\t" + std::to_string(c.line) + "\t" + (c.passed ? "1" : "0") + "\t" + std::to_string(c.cycles) + "\t" +
               escaped(c.name) + "\t" + escaped(c.message) + "\t" + escaped(c.expected) + "\t" + escaped(c.actual) + "\n";
    // Each of these reports may span many lines; escaping folds it into a single one, so decode()
    // can still read line by line.
    out += "profile\t" + escaped(r.profile) + "\ncoverage\t" + escaped(r.coverage) + "\nlcov\t" + escaped(r.lcov) + "\n";
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(unescaped(f));
    // getline gives no field after a final tab, so an empty last one is added by hand. "bad\t"
    // then yields two fields and a case with an empty actual yields eight, the counts decode()
    // insists on.
    if (!line.empty() && line.back() == '\t') out.emplace_back();
    return out;
}

// An unknown key, a wrong field count or an empty line fails the whole text. By then r may be
// partly filled, so the caller has to discard it.
bool decode(const std::string& text, FileResult& r) {
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = fields(line);
        if (f.empty()) return false;
        if (f[0] == "bad" && f.size() == 2) r.bad_file = f[1];
        else if (f[0] == "profile" && f.size() == 2) r.profile = f[1];
        else if (f[0] == "coverage" && f.size() == 2) r.coverage = f[1];
        else if (f[0] == "lcov" && f.size() == 2) r.lcov = f[1];
        else if (f[0] == "case" && f.size() == 8) {
            // Eight fields: the key, then line, passed, cycles, name, message, expected and
            // actual, in the order encode() writes them.
            CaseResult c;
            c.line = std::atoi(f[1].c_str());
            c.passed = f[2] == "1";
            c.cycles = std::strtoull(f[3].c_str(), nullptr, 10);
            c.name = f[4], c.message = f[5], c.expected = f[6], c.actual = f[7];
            r.cases.push_back(c);
        } else return false;
    }
    return true;
}

// ---- running the files ----

struct Job {
    std::string file;     // as named
    std::string output;   // where the child writes its result
    pid_t pid = -1;
    FileResult result;
};

// Runs in the forked child and ends it with _exit, so control doesn't go back into run_all's loop
// to fork the remaining files a second time. _exit also skips the exit handlers and stdio buffers
// copied from the parent.
void run_child(const Job& job, const std::string& scratch, const RunSettings& settings) {
    // Resolved before chdir, after which a relative name would point into the scratch directory.
    // job.output needs no such step, as temp starts with a slash.
    std::string path = fs::absolute(job.file).string();
    fs::create_directories(scratch);
    if (chdir(scratch.c_str()) != 0) _exit(3);
    FileResult r = run_test_file(path, job.file, settings);
    std::ofstream out(job.output, std::ios::binary);
    out << encode(r);
    // Closed before the stream is tested, so that a write failing only at the final flush still
    // turns into status 3.
    out.close();
    _exit(out ? 0 : 3);
}

void finish(Job& job, int status) {
    std::ifstream in(job.output, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    job.result.file = job.file;
    // The order matters: WEXITSTATUS means something only after WIFEXITED, and the text is decoded
    // only if the child said it was written completely.
    bool read = in && WIFEXITED(status) && WEXITSTATUS(status) == 0 && decode(text.str(), job.result);
    if (!read) {
        // Starts from an empty result, because decode() may have stored some cases before it
        // failed.
        job.result = FileResult{};
        job.result.file = job.file;
        // For example "a.test: the run ended without a result (signal 11)". Status 0 can appear
        // here too, when the child ended normally but its text could not be read or decoded.
        job.result.bad_file = job.file + ": the run ended without a result (" +
                              (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "status " + std::to_string(WEXITSTATUS(status))) + ")";
    }
}

// Keeps up to parallel children alive: with 10 files and 4 at a time, the first pass forks 4, then
// each child that ends frees a slot for the next file. Results go into the child's own Job, so the
// order of jobs stays that of the command line.
void run_all(std::vector<Job>& jobs, int parallel, const RunSettings& settings, const std::string& temp) {
    size_t next = 0, running = 0;
    // Holds pointers into jobs, so the vector must not grow or shrink while this runs.
    std::map<pid_t, Job*> by_pid;
    while (next < jobs.size() || running > 0) {
        while (next < jobs.size() && static_cast<int>(running) < parallel) {
            Job& job = jobs[next];
            // Named by index, not by file, so two files with the same base name, or one file named
            // twice, don't share a result or a scratch directory.
            job.output = temp + "/" + std::to_string(next) + ".result";
            std::string scratch = temp + "/" + std::to_string(next);
            // Empties the output buffers first; text still pending would be copied into the child
            // and could be printed twice.
            std::fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) run_child(job, scratch, settings);
            // A failed fork becomes a bad file for this job alone. It isn't counted in running,
            // and the loop goes on to the next file.
            if (pid < 0) {
                job.result.file = job.file;
                job.result.bad_file = job.file + ": cannot start its run: " + std::strerror(errno);
            } else {
                job.pid = pid;
                by_pid[pid] = &job;
                ++running;
            }
            ++next;
        }
        // Reached with nothing running when the forks of this pass failed; there is no child to
        // wait for, so the loop condition decides.
        if (running == 0) continue;
        int status = 0;
        // Takes whichever child ends first, so one slow file doesn't keep the other slots idle.
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) break;
        auto it = by_pid.find(pid);
        // A child that was not forked here took no slot, so running is left alone.
        if (it == by_pid.end()) continue;
        finish(*it->second, status);
        by_pid.erase(it);
        --running;
    }
}

// ---- reports ----

std::string xml(const std::string& s) {
    std::string out;
    // Unsigned, so the bytes of UTF-8 text count as 0x80 and up and pass through; as signed chars
    // they would be negative and turn into '?' below.
    for (unsigned char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // A parser turns a raw new line or tab in an attribute into a space; as character
        // references both survive.
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        // XML 1.0 allows no other control characters, not even as references, hence the '?'.
        default: out += c < 0x20 ? '?' : static_cast<char>(c);
        }
    }
    return out;
}

// The text inside an element keeps its new lines.
std::string xml_text(const std::string& s) {
    std::string out;
    for (char c : xml(s)) out += c;
    // Only new lines that xml() encoded can match: the same five characters typed in a message
    // have had their '&' changed to "&amp;" already.
    size_t at;
    while ((at = out.find("&#10;")) != std::string::npos) out.replace(at, 5, "\n");
    return out;
}

std::string junit(const std::vector<Job>& jobs) {
    size_t tests = 0, failures = 0, errors = 0;
    std::string suites;
    for (const Job& job : jobs) {
        const FileResult& r = job.result;
        size_t failed = 0;
        std::string body;
        // A bad file becomes a test case of its own with an error, so it shows up in the totals
        // even when it has no cases.
        if (!r.bad_file.empty()) {
            ++errors;
            ++tests;
            body += "    <testcase classname=\"" + xml(r.file) + "\" name=\"" + xml(r.file) + "\">\n      <error message=\"" +
                    xml(r.bad_file) + "\" type=\"bad file\"/>\n    </testcase>\n";
        }
        for (const CaseResult& c : r.cases) {
            ++tests;
            body += "    <testcase classname=\"" + xml(r.file) + "\" name=\"" + xml(c.name) + "\"";
            if (c.passed) {
                body += "/>\n";
                continue;
            }
            ++failed;
            // The expected and actual lines are added only if at least one of them holds
            // something.
            body += ">\n      <failure message=\"" + xml(c.message) + "\" type=\"failed\">" +
                    xml_text(c.message + (c.expected.empty() && c.actual.empty() ? "" : "\nexpected: " + c.expected + "\nactual: " + c.actual)) +
                    "</failure>\n    </testcase>\n";
        }
        failures += failed;
        // The negated empty() adds 1 for a bad file and 0 otherwise: three cases with one failed
        // give tests 3, failures 1, errors 0, and a bad file without cases gives 1, 0, 1.
        suites += "  <testsuite name=\"" + xml(r.file) + "\" tests=\"" + std::to_string(r.cases.size() + !r.bad_file.empty()) +
                  "\" failures=\"" + std::to_string(failed) + "\" errors=\"" + std::to_string(!r.bad_file.empty()) + "\">\n" + body +
                  "  </testsuite>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" + std::to_string(tests) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\">\n" + suites + "</testsuites>\n";
}

// A test point's description: '#' there would start a directive (SKIP, TODO).
std::string tap_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        // The backslash is the escape character itself, so it needs one too. A new line becomes a
        // space because a test point has to stay on one line.
        if (c == '#' || c == '\\') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

// TAP 13: a test point per case (a bad file is one failing point), the plan at the end.
std::string tap(const std::vector<Job>& jobs) {
    std::string out = "TAP version 13\n";
    // Numbers run on across the files, and the plan needs the final count, which is why it comes
    // last.
    int n = 0;
    // Writes a value as a YAML block, its lines indented two deeper than the key, so quotes and
    // colons in it need no escaping. An empty value has no lines to show and is written as ''.
    auto yaml = [](const std::string& key, const std::string& value) {
        std::string out = "  " + key + ": |-\n";
        std::stringstream in(value);
        for (std::string line; std::getline(in, line);) out += "    " + line + "\n";
        return value.empty() ? "  " + key + ": ''\n" : out;
    };
    for (const Job& job : jobs) {
        const FileResult& r = job.result;
        if (!r.bad_file.empty())
            out += "not ok " + std::to_string(++n) + " - " + tap_text(r.file) + "\n  ---\n" + yaml("message", r.bad_file) + "  ...\n";
        for (const CaseResult& c : r.cases) {
            out += std::string(c.passed ? "ok " : "not ok ") + std::to_string(++n) + " - " + tap_text(r.file + ": " + c.name) + "\n";
            if (c.passed) continue;
            out += "  ---\n" + yaml("message", c.message);
            if (!c.expected.empty() || !c.actual.empty()) out += yaml("expected", c.expected) + yaml("actual", c.actual);
            out += "  at: " + r.file + ":" + std::to_string(c.line) + "\n  ...\n";
        }
    }
    return out + "1.." + std::to_string(n) + "\n";
}

// Adds to the caller's counters, which must start at zero. Cases count as passed or failed, files
// as bad.
std::string plain(const std::vector<Job>& jobs, size_t& passed, size_t& failed, size_t& bad) {
    std::string out;
    for (const Job& job : jobs) {
        const FileResult& r = job.result;
        if (!r.bad_file.empty()) {
            ++bad;
            out += "BAD   " + r.bad_file + "\n";
        }
        for (const CaseResult& c : r.cases) {
            (c.passed ? passed : failed)++;
            out += std::string(c.passed ? "ok    " : "FAIL  ") + r.file + ":" + std::to_string(c.line) + "  " + c.name + "  (" +
                   std::to_string(c.cycles) + " cycles)\n";
            if (c.passed) continue;
            out += "      " + c.message + "\n";
            // What a screen check saw: its rows up to the last that holds anything.
            if (c.actual.find('\n') == std::string::npos) continue;
            // Only an actual value with a new line in it is shown as a screen. "HI\n\n\n" gives
            // the rows "HI", "" and "", of which only the first is printed; the bar in front makes
            // leading blanks visible.
            std::vector<std::string> rows;
            std::stringstream screen(c.actual);
            for (std::string row; std::getline(screen, row);) rows.push_back(row);
            while (!rows.empty() && rows.back().empty()) rows.pop_back();
            if (rows.empty()) out += "      (the screen is blank)\n";
            for (const std::string& row : rows) out += "      |" + row + "\n";
        }
    }
    return out;
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes, so a full disk is noticed by the test that follows.
    out.close();
    if (out) return true;
    std::fprintf(stderr, "vorn test: cannot write '%s': %s\n", path.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Runs 6809 test files: each case boots the program afresh, sets registers and\n"
                 "memory, calls routines or runs to labels, types keys and checks the registers,\n"
                 "memory, screen, printer and cycles. The format is in docs/vorn-test.md.",
                 "vorn test");
    std::vector<std::string> files;
    RunSettings settings;
    bool as_tap = false;
    std::string junit_file, profile_file, coverage_file;
    int parallel = 1;
    app.add_option("FILE", files, "test files")->required()->type_name("FILE...");
    // One value per -I, so that the test file after "-I dir" isn't taken for another directory;
    // TakeAll keeps the values of repeated options.
    app.add_option("-I", settings.include_dirs, "a directory for INCLUDE files of a source; repeatable")
        ->type_name("DIR")->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--tap", as_tap, "the results as TAP version 13 on standard output");
    app.add_option("--junit", junit_file, "the results as JUnit XML into FILE as well")->type_name("FILE");
    // run_all relies on the lower bound: with 0 it would fork nothing and loop forever.
    app.add_option("-j", parallel, "run N files at a time")->type_name("N")->check(CLI::Range(1, 256));
    app.add_option("--profile", profile_file, "calls and cycles per routine into FILE and FILE.folded")->type_name("FILE");
    app.add_option("--coverage", coverage_file, "addresses run, read and written: FILE (lcov) and FILE.map")->type_name("FILE");
    app.footer("Exit status: 0 every case passed, 1 a case failed, 2 a file is bad (its line and\n"
               "why are shown) or could not be run.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // exit() prints the help or the error. Help gives 0; the library's other codes are all
        // mapped to 2, so that a wrong option can't pass for a failed case.
        int status = app.exit(error);
        return status == 0 ? 0 : EXIT_BAD_FILE;
    }
    // The reports are written after every file has run: one that cannot be written is said now.
    for (const std::string* path : {&junit_file, &profile_file, &coverage_file}) {
        if (path->empty()) continue;
        bool existed = access(path->c_str(), F_OK) == 0;
        // Append mode tests that the file can be written without emptying a report that is already
        // there.
        FILE* f = std::fopen(path->c_str(), "a");
        if (!f) {
            std::fprintf(stderr, "vorn test: cannot write '%s': %s\n", path->c_str(), std::strerror(errno));
            return EXIT_BAD_FILE;
        }
        std::fclose(f);
        if (!existed) std::remove(path->c_str());  // a run that writes no lcov leaves no empty file
    }
    // Names are the caller's: each file runs in a scratch directory of its own.
    for (std::string& dir : settings.include_dirs) dir = fs::absolute(dir).string();
    // Has to be set before run_all, since the children work on the settings as they are at the
    // fork.
    settings.profile = !profile_file.empty();
    settings.coverage = !coverage_file.empty();

    char pattern[] = "/tmp/vorn-test-XXXXXX";
    // An empty TMPDIR counts as unset.
    const char* base = std::getenv("TMPDIR");
    std::string temp_pattern = std::string(base && *base ? base : "/tmp") + "/vorn-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its closing
    // zero.
    std::vector<char> temp_name(temp_pattern.begin(), temp_pattern.end());
    temp_name.push_back('\0');
    if (!mkdtemp(temp_name.data()) && !mkdtemp(pattern)) {
        std::fprintf(stderr, "vorn test: cannot make a scratch directory: %s\n", std::strerror(errno));
        return EXIT_BAD_FILE;
    }
    std::string temp = temp_name[0] == '/' && fs::is_directory(temp_name.data()) ? temp_name.data() : pattern;

    std::vector<Job> jobs(files.size());
    for (size_t i = 0; i < files.size(); ++i) jobs[i].file = files[i];
    run_all(jobs, parallel, settings, temp);
    // With an error code remove_all doesn't throw, so a failed cleanup can't change the outcome;
    // the results are in memory by now.
    std::error_code ignored;
    fs::remove_all(temp, ignored);

    size_t passed = 0, failed = 0, bad = 0;
    // Called for TAP as well, although its text is then dropped: the counts decide the exit
    // status.
    std::string text = plain(jobs, passed, failed, bad);
    if (as_tap) {
        std::fputs(tap(jobs).c_str(), stdout);
    } else {
        std::fputs(text.c_str(), stdout);
        // The first two numbers are cases, the others files, as in "5 passed, 1 failed, 1 bad
        // file, 3 files".
        std::printf("%zu passed, %zu failed%s, %zu file%s\n", passed, failed,
                    bad ? (", " + std::to_string(bad) + " bad file" + (bad > 1 ? "s" : "")).c_str() : "", jobs.size(),
                    jobs.size() == 1 ? "" : "s");
    }
    // TAP owns standard output; a bad file is said where a person sees it too.
    if (as_tap)
        for (const Job& job : jobs)
            if (!job.result.bad_file.empty()) std::fprintf(stderr, "vorn test: %s\n", job.result.bad_file.c_str());

    bool written = junit_file.empty() || write_text(junit_file, junit(jobs));
    if (settings.profile) {
        // Each child gathered its own profile, so they are merged in this process before the
        // report is made.
        for (const Job& job : jobs)
            if (!job.result.profile.empty()) profile_merge(job.result.profile);
        // The writes stand before written in the condition, so an earlier report that failed
        // doesn't keep this one from being tried. The coverage writes below do the same.
        written = write_text(profile_file, profile_report()) && write_text(profile_file + ".folded", profile_folded()) && written;
    }
    if (settings.coverage) {
        std::string lcov;
        for (const Job& job : jobs) {
            if (!job.result.coverage.empty()) coverage_merge_map(job.result.coverage);
            lcov += job.result.lcov;
        }
        written = write_text(coverage_file + ".map", coverage_map_text()) && written;
        if (!lcov.empty()) written = write_text(coverage_file, lcov) && written;
        else
            std::fprintf(stderr, "vorn test: no source lines are known (load a source, or symbols FILE.debug.json), so only %s.map was written\n",
                         coverage_file.c_str());
    }
    // Checked before failed cases: a run with both a failed case and a bad file ends with 2, and
    // so does one whose cases passed but whose report could not be written.
    if (bad || !written) return EXIT_BAD_FILE;
    return failed ? EXIT_FAILED : EXIT_PASSED;
}
