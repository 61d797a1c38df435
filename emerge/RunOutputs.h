#pragma once

// The files of a run as one set: the outputs of every selected pack, the
// game's own outputs ("Index"), the report and the state file, and the
// configuration files the run reads. Before anything is written they are
// compared with each other, so that no two outputs are one file and no
// output is an input.

#include <string>
#include <string_view>
#include <vector>

// One file a run reads or writes.
struct RunFile {
    std::string path;
    std::string role;   // what it is to the run, for a message ("an output of pack ui")
    std::string group;  // files of one group (a pack's own) are compared by the pack itself
    bool output = true;
};

// One line for each pair of `files` that are one file (the same name once
// normalised, folders resolved, or the same device and inode) where at
// least one of the two is an output and they are not of one group; empty
// when every file is distinct.
std::vector<std::string> OutputClashes(const std::vector<RunFile>& files);

// One line for each of `files` (the report, the state file) that lies inside
// one of `roots` (folders resolved), where it would replace an input, unless
// it lies right in `outputFolder` (whose run outputs the walk leaves out); or
// that has a name of the run's own hidden files (a lock, a journal).
std::vector<std::string> FilesInRoots(const std::vector<RunFile>& files,
                                      const std::vector<std::string>& roots,
                                      const std::string& outputFolder);

// True for a name the run gives its own hidden files in an output folder
// (temporaries, second names of replaced files, journals, lock files): such
// an entry is never taken as input.
bool IsRunOwnName(std::string_view fileName);
