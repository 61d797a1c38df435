// The digest of the state file and the reading of state files that cannot
// be used.

#include <gtest/gtest.h>

#include <string>

#include "BuildState.h"
#include "Emerger.h"
#include "GameRegistry.h"
#include "support/TempDir.h"

namespace {

// The 56-byte text leaves no room in one 64-byte block for the padding byte and the 8-byte length
// (56 + 1 + 8 = 65), so padding spills into a second block. The million-character text runs
// through many blocks.
TEST(BuildStateTest, Sha256MatchesTheStandardVectors) {
    struct Vector {
        std::string text;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& vector : vectors) {
        EXPECT_EQ(BuildState::Sha256Hex(vector.text), vector.digest) << vector.text.size();
    }
}

TEST(BuildStateTest, NothingIsUpToDateWithoutAUsableStateOrConfiguration) {
    TestSupport::TempDir dir;
    dir.WriteFile("tree/a.txt", "a");
    dir.WriteFile("server.json", R"({"client": {"game": "Metin2"}, "game": {}})");
    dir.WriteFile("emerge.json", R"({"p": {"path": ["tree"]}})");
    const std::string state = (dir / "state.json").string();
    testing::internal::CaptureStdout();
    // A real game back end reads the two files, and what they print is captured only to keep it
    // off the test's output.
    Emerger emerger(CreateGame);
    ASSERT_TRUE(emerger.LoadServerConfig((dir / "server.json").string()));
    ASSERT_TRUE(emerger.LoadConfig((dir / "emerge.json").string()));
    testing::internal::GetCapturedStdout();
    PackInfo info;
    info.paths = {(dir / "tree").string()};

    // The four contents are empty text, an array, a state of version 2, and a version 1 state with
    // an empty packs array. Each must be warned about and must leave p not up to date.
    for (const char* content : {"", "[]", R"({"tool": "korvath-packer", "stateVersion": 2})",
                                R"({"tool": "korvath-packer", "stateVersion": 1, "packs": []})"}) {
        SCOPED_TRACE(content);
        dir.WriteFile("state.json", content);
        BuildState buildState;
        testing::internal::CaptureStdout();
        buildState.Load(state, "1", emerger.GetConfiguration(), emerger.GetGame(), "out/",
                        RunOptions{});
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("--> WARNING: state file"), std::string::npos) << output;
        EXPECT_FALSE(buildState.IsUpToDate("p", info));
    }

    // A configuration that was not read: every pack is built.
    const Emerger unloaded(CreateGame);
    BuildState buildState;
    testing::internal::CaptureStdout();
    buildState.Load(state, "1", unloaded.GetConfiguration(), unloaded.GetGame(), "out/",
                    RunOptions{});
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(buildState.IsUpToDate("p", info));
}

}  // namespace
