/*
 * Prints a build's manifest. The files come from walking the prefix folder for a whole run or
 * folder build, or else from the named archives. Each file is digested and given a sha256sum-style
 * line, which is printed or kept as a JSON item. Walk problems, pack files reported missing, and
 * unreadable files are all counted, and any of them makes the outcome Unsound and withholds the
 * id. The id is the SHA-256 of all manifest lines in file order.
 */
#include "ManifestCommand.h"

#include <cerrno>
#include <utility>

#include "BuildFiles.h"
#include "InspectContext.h"
#include "Platform.h"
#include "ProblemLog.h"

InspectOutcome PrintManifest(const InspectContext& context) {
    const InspectSettings& settings = context.settings;
    const InspectOptions& options = context.options;
    std::vector<std::pair<std::string, std::string>> walkProblems;
    const std::vector<BuildFile> files = options.wholeRun || options.folderBuild
                                             ? FolderFiles(options.prefix, walkProblems)
                                             : ArchiveFiles(settings, options.archives);
    OrderedJson listed = OrderedJson::array();
    OrderedJson problems = OrderedJson::array();
    size_t unreadable = 0;
    // Counts each problem, then collects it for the JSON document or prints it at once as a line.
    const auto problem = [&](const std::string& where, const std::string& what) {
        ++unreadable;
        if (options.json) {
            problems.push_back(where + ": " + what);
        } else {
            ProblemLog(where, true).Add(what);
        }
    };
    for (const auto& [where, what] : walkProblems) {
        problem(where, what);
    }
    // With the pack list, each file the run writes must be there.
    if (options.wholeRun) {
        const ArchiveFormat format = GetArchiveFormat(settings);
        for (const std::string& name : options.packNames) {
            // Each pack of the run has an index file and a data file, and both are checked.
            for (const std::string* suffix : {&format.indexSuffix, &format.dataSuffix}) {
                const std::string location = options.prefix + name + *suffix;
                LibBrannock::Platform::FileStatus status;
                // Only a nonexistent file is reported here; any other failure of the status call
                // adds no problem.
                if (LibBrannock::Platform::StatusOf(location, status, false) == ENOENT) {
                    problem(location, "the file is missing");
                }
            }
        }
    }
    // The id is the SHA-256 of the text form, which is taken whatever is printed.
    LibBrannock::Sha256 text;
    for (const BuildFile& file : files) {
        FileDigest digest;
        std::string reason;
        if (!DigestFile(file.location, digest, reason)) {
            problem(file.location, reason);
            // A file that cannot be read adds no line to the id, and the id is withheld later.
            continue;
        }
        const std::string line = ManifestLine(digest, file.path);
        text.Add(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        if (options.json) {
            listed.push_back(ManifestItem(file.path, digest));
        } else if (!options.printId) {
            ReportPrint("%s", line.c_str());
        }
    }
    const std::string id = LibBrannock::DigestHex(text.Finish());
    if (options.json) {
        OrderedJson document = {{"schemaVersion", 1}, {"files", listed}, {"problems", problems}};
        // The id is given only when every file was read, so it never covers a partial list.
        if (unreadable == 0) {
            document["id"] = id;
        }
        PrintJsonDocument(document);
    } else if (options.printId && unreadable == 0) {
        ReportPrint("%s\n", id.c_str());
    }
    return unreadable == 0 ? InspectOutcome::Sound : InspectOutcome::Unsound;
}
