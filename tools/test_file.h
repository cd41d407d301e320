// `vorn test`: one test file read, checked and run against the machine.
//
// A test file names the program to load and holds cases; each case starts from a freshly booted
// machine, runs the file's setup and then its own lines, which set registers, flags and memory,
// call routines, run to labels, type keys and check what came out. The file's commands are one
// table (test_file.cpp), and the format is documented in the README's "vorn test" section.
//
// The runner is a front end of its own: it boots the guest through the shell, runs it through the
// debugger (call, until, catch swi and a time-out in guest cycles) and reads symbols and source
// lines from the assembler's debug info. The whole machine is one per process, so a file runs in
// a process of its own (tools/vorn_test_main.cpp forks one per file).
#pragma once

#include <string>
#include <vector>

struct CaseResult {
    std::string name;
    int line = 0;  // where the case (or the table row) starts
    bool passed = false;
    unsigned long long cycles = 0;  // the cycles its own runs took (setup not counted)
    std::string message;            // why it failed, with the line: "file:line: ..."
    std::string expected, actual;   // for a failed check
};

struct FileResult {
    std::string file;      // as named on the command line
    std::string bad_file;  // non-empty: "file:line: why" and nothing was run
    std::vector<CaseResult> cases;
    std::string profile;   // profile_dump() when profiling
    std::string coverage;  // coverage_map_text() when covering
    std::string lcov;      // the lcov records, when covering a source
};

struct RunSettings {
    std::vector<std::string> include_dirs;  // -I, for sources
    bool profile = false;
    bool coverage = false;
};

// Reads, checks and runs `path`, named `name` in the results; the current directory is a scratch
// directory of its own.
FileResult run_test_file(const std::string& path, const std::string& name, const RunSettings& settings);

// The captured printer output of the running case (the runner's host keeps it).
extern std::string printer_output;
