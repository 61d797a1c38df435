// The man pages list exactly the options (and, for korvath-inspect, the
// commands) that the programs' own --help lists, so that neither can change
// without the other.
//
// Options are read from the OPTIONS section of the page source: every .TP
// entry's tag line, with font escapes and "\-" undone. Commands are read from
// the COMMANDS section the same way, and from the "a|b|c" word of the usage
// line of --help.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "-c" and "--config" of every option line of a cxxopts help text
// ("  -c, --config arg  ..." or "      --force  ..."). Wrapped description
// lines are indented further and never match.
std::set<std::string> HelpOptions(const std::string& help) {
    static const std::regex optionLine(
        R"(^  (?:-([A-Za-z0-9]), |    )--([A-Za-z0-9][-A-Za-z0-9]*).*)");
    std::set<std::string> options;
    for (const std::string& line : Lines(help)) {
        std::smatch match;
        if (std::regex_match(line, match, optionLine)) {
            if (match[1].matched) {
                options.insert("-" + match[1].str());
            }
            options.insert("--" + match[2].str());
        }
    }
    return options;
}

// The words of "list|verify|extract" in the line after "Usage:".
std::set<std::string> HelpCommands(const std::string& help) {
    static const std::regex alternatives(R"([A-Za-z0-9]+(?:\|[A-Za-z0-9]+)+)");
    const std::vector<std::string> lines = Lines(help);
    std::set<std::string> commands;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::smatch match;
        if (lines[i] == "Usage:" && std::regex_search(lines[i + 1], match, alternatives)) {
            std::istringstream words(std::regex_replace(match.str(), std::regex(R"(\|)"), " "));
            for (std::string word; words >> word;) {
                commands.insert(word);
            }
        }
    }
    return commands;
}

// The tag lines of the .TP entries of section `section` of a roff page,
// with the macro name, font escapes, quotes and "\-" turned into plain text.
std::vector<std::string> ManTags(const std::string& page, const std::string& section) {
    std::vector<std::string> tags;
    const std::vector<std::string> lines = Lines(page);
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(".SH ", 0) == 0) {
            inSection = lines[i] == ".SH " + section;
        } else if (inSection && lines[i] == ".TP" && i + 1 < lines.size()) {
            std::string tag = lines[i + 1];
            tag = std::regex_replace(tag, std::regex(R"(^\.[A-Z]+\s*)"), "");
            tag = std::regex_replace(tag, std::regex(R"(\\f[BIRP])"), "");
            tag = std::regex_replace(tag, std::regex(R"(\\-)"), "-");
            tag = std::regex_replace(tag, std::regex(R"(["])"), " ");
            tags.push_back(tag);
        }
    }
    return tags;
}

std::set<std::string> ManOptions(const std::string& page) {
    static const std::regex option(R"((?:^|[\s,])(--?[A-Za-z0-9][-A-Za-z0-9]*))");
    std::set<std::string> options;
    for (const std::string& tag : ManTags(page, "OPTIONS")) {
        for (std::sregex_iterator it(tag.begin(), tag.end(), option), end; it != end; ++it) {
            options.insert((*it)[1].str());
        }
    }
    return options;
}

std::set<std::string> ManCommands(const std::string& page) {
    std::set<std::string> commands;
    for (const std::string& tag : ManTags(page, "COMMANDS")) {
        std::istringstream words(tag);
        if (std::string word; words >> word) {
            commands.insert(word);
        }
    }
    return commands;
}

// One line for every item that one side lists and the other does not.
std::vector<std::string> Differences(const std::string& program, const std::string& kind,
                                     const std::set<std::string>& help,
                                     const std::set<std::string>& man, const std::string& manFile,
                                     const std::string& section) {
    std::vector<std::string> problems;
    for (const std::string& item : help) {
        if (man.count(item) == 0) {
            problems.push_back(program + ": " + kind + " " + item +
                               " is listed by --help but missing from " + manFile +
                               " (add a .TP entry for it under .SH " + section + ")");
        }
    }
    for (const std::string& item : man) {
        if (help.count(item) == 0) {
            problems.push_back(program + ": " + kind + " " + item + " is listed in " + manFile +
                               " under .SH " + section + " but missing from --help");
        }
    }
    return problems;
}

std::vector<std::string> CompareManPage(const std::string& program, const std::string& help,
                                        const std::string& page, const std::string& manFile) {
    std::vector<std::string> problems =
        Differences(program, "option", HelpOptions(help), ManOptions(page), manFile, "OPTIONS");
    const std::vector<std::string> commandProblems =
        Differences(program, "command", HelpCommands(help), ManCommands(page), manFile, "COMMANDS");
    problems.insert(problems.end(), commandProblems.begin(), commandProblems.end());
    return problems;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Program {
    const char* name;
    const char* executable;
};

TEST(ManPageTest, ListsExactlyTheOptionsAndCommandsOfHelp) {
    const Program programs[] = {
        {"korvath-packer", KORVATH_PACKER_EXE},
        {"korvath-inspect", KORVATH_INSPECT_EXE},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        TestSupport::TempDir dir;
        const TestSupport::ProgramRun run =
            TestSupport::RunProgram(program.executable, {"--help"}, dir.Path());
        ASSERT_EQ(run.exitCode, 0) << run.standardOutput;
        const std::string manFile = std::string("man/") + program.name + ".1.in";
        const std::string page = ReadFile(fs::path(KORVATH_SOURCE_DIR) / manFile);
        ASSERT_FALSE(page.empty()) << "cannot read " << manFile;
        ASSERT_GE(HelpOptions(run.standardOutput).size(), 2u) << run.standardOutput;

        for (const std::string& problem :
             CompareManPage(program.name, run.standardOutput, page, manFile)) {
            ADD_FAILURE() << problem;
        }
    }
}

// The comparison itself, on a help text and a page that have drifted apart.
TEST(ManPageTest, NamesEveryOptionAndCommandThatDrifted) {
    const std::string help =
        "Does things\n"
        "Usage:\n"
        "  tool [OPTION...] list|show FILE...\n"
        "\n"
        "  -s, --server arg  Server configuration file, see also\n"
        "                    --not-an-option in a wrapped line\n"
        "  -j, --jobs arg    Packs at once\n"
        "      --dry-run     Read everything, write nothing\n"
        "  -h, --help        Print usage\n";
    const std::string page =
        ".TH TOOL 1\n"
        ".SH COMMANDS\n"
        ".TP\n"
        ".B list\n"
        "Lists.\n"
        ".TP\n"
        ".B diff\n"
        "Compares.\n"
        ".SH OPTIONS\n"
        ".TP\n"
        ".BR \\-s \", \" \\-\\-server \" \\fIfile\\fR\"\n"
        "The server configuration; \\-\\-strict here is prose.\n"
        ".TP\n"
        ".B \\-\\-jobs\n"
        "Packs at once.\n"
        ".TP\n"
        ".BR \\-h \", \" \\-\\-help\n"
        ".TP\n"
        ".BI \\-\\-report \" file\"\n"
        ".SH EXAMPLES\n"
        ".TP\n"
        ".B \\-\\-dry\\-run\n";
    const std::vector<std::string> expected = {
        "tool: option --dry-run is listed by --help but missing from man/tool.1.in "
        "(add a .TP entry for it under .SH OPTIONS)",
        "tool: option -j is listed by --help but missing from man/tool.1.in "
        "(add a .TP entry for it under .SH OPTIONS)",
        "tool: option --report is listed in man/tool.1.in under .SH OPTIONS but missing from "
        "--help",
        "tool: command show is listed by --help but missing from man/tool.1.in "
        "(add a .TP entry for it under .SH COMMANDS)",
        "tool: command diff is listed in man/tool.1.in under .SH COMMANDS but missing from "
        "--help",
    };
    EXPECT_EQ(CompareManPage("tool", help, page, "man/tool.1.in"), expected);
}

}  // namespace
