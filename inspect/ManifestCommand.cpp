#include "ManifestCommand.h"

#include "BuildFiles.h"
#include "InspectContext.h"
#include "ProblemLog.h"

InspectOutcome PrintManifest(const InspectContext& context) {
    const InspectSettings& settings = context.settings;
    const InspectOptions& options = context.options;
    const std::vector<BuildFile> files = options.wholeRun
                                             ? RunFiles(settings, options.prefix, options.packNames)
                                             : ArchiveFiles(settings, options.archives);
    OrderedJson listed = OrderedJson::array();
    OrderedJson problems = OrderedJson::array();
    size_t unreadable = 0;
    for (const BuildFile& file : files) {
        FileDigest digest;
        std::string reason;
        if (!DigestFile(file.location, digest, reason)) {
            ++unreadable;
            if (options.json) {
                problems.push_back(file.location + ": " + reason);
            } else {
                ProblemLog(file.location, true).Add(reason);
            }
            continue;
        }
        if (options.json) {
            listed.push_back(ManifestItem(file.path, digest));
        } else {
            ReportPrint("%s", ManifestLine(digest, file.path).c_str());
        }
    }
    if (options.json) {
        const OrderedJson document = {
            {"schemaVersion", 1}, {"files", listed}, {"problems", problems}};
        PrintJsonDocument(document);
    }
    return unreadable == 0 ? InspectOutcome::Sound : InspectOutcome::Unsound;
}
