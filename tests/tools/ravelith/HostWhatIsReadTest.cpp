// Every command of the host judges a file by what it opens, not by what lay at its name a moment before: another
// process that puts something else at the name between a look and the read (the host's look at its inputs, a reader's
// look at a file's size) makes no command wait, nor fail for a false reason. A library loaded ahead of the host
// (preload/SwapAtOpen.cpp) puts a named pipe, a folder, a device or another file at the name as the host opens it to
// read it, at each such open in turn; the command refuses it naming the file and what lies there, or reads the other
// file whole, as it reads it when it lies there from the start. A host that waits on the pipe, runs on or takes more
// memory than a run of these small files takes is ended, failing the test.
#include "HostTesting.h"

#include <support/PutInstead.h>

#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/Image/MemImage.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Ravelith::Tool::Testing {

namespace {

using Ravelith::Testing::PutInstead;

/// A uint8 image of the size whose voxels count up from the start.
void writeScan(const fs::path& path, int width, int start)
{
    SharedImageSet set;
    auto image = MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, width, 3, 2));
    auto* values = static_cast<uint8_t*>(image->data());
    for (size_t i = 0; i < image->numElements(); ++i)
        values[i] = static_cast<uint8_t>(start + int(i));
    set.add(std::shared_ptr<MemImage>(std::move(image)));
    ASSERT_TRUE(NiftiIoAlgorithm::save(set, Filesystem::Path(path.string())));
}

/// A command and a file it reads (`name`): its words and the file it writes.
struct Command
{
    std::string what;
    std::vector<std::string> words;
    std::string name;
    std::string output;
};

class HostWhatIsRead : public HostSmoke
{
protected:
    /// The files every command reads, in the folder: each in the version looked at (0) or the other (1) under the
    /// name of one of them.
    void writeFiles(const fs::path& folder, const std::string& otherName) const
    {
        const auto version = [&](const std::string& name) { return name == otherName ? 1 : 0; };
        const auto text = [&](const std::string& name, const std::string& zero, const std::string& one) {
            std::ofstream(folder / name, std::ios::binary) << (version(name) ? one : zero);
        };
        writeScan(folder / "scan.nii.gz", 4 + version("scan.nii.gz"), 10 * version("scan.nii.gz"));
        writeScan(folder / "listed.nii.gz", 4 + version("listed.nii.gz"), 10 * version("listed.nii.gz"));
        {
            // A container file of an image set, as `process` writes one.
            const auto set = NiftiIoAlgorithm::load(Filesystem::Path((folder / "listed.nii.gz").string()));
            ASSERT_TRUE(set);
            set->setName(version("item.vkt") ? "other" : "image");
            ASSERT_TRUE(RavelithFile(Filesystem::Path((folder / "item.vkt").string())).save(DataList{set.get()}));
        }
        text("steps.yaml", "[]\n", "- Clip:\n    min: 2\n    max: 20\n");
        text("empty.yaml", "[]\n", "[]\n");
        text("props.yaml", "targetSpacing: 2 2 2\n", "targetSpacing: 3 3 3\n");
        text("model.yaml", std::string(kTestEngineModel), std::string(kTestEngineModel) + "# the other model\n");
        text("pair.mhd", "NDims = 3\nDimSize = 2 2 1\nElementType = MET_UCHAR\nElementDataFile = pair.raw\n",
             "NDims = 3\nDimSize = 4 1 1\nElementType = MET_UCHAR\nElementDataFile = pair.raw\n");
        text("pair.raw", std::string("\x01\x02\x03\x04", 4), std::string("\x09\x08\x07\x06", 4));
        text("points.json", "[{\"coordinates\": {\"worldSpace\": [1, 2, 3]}, \"frame\": 0, \"type\": 0}]",
             "[{\"coordinates\": {\"worldSpace\": [4, 5, 6]}, \"frame\": 0, \"type\": 0}, "
             "{\"coordinates\": {\"worldSpace\": [7, 8, 9]}, \"frame\": 0, \"type\": 1}]");
        text("list.txt", "#image\nlisted.nii.gz\n", "#image\nlisted.nii.gz\nlisted.nii.gz\n");
        text(
            "spec.yaml", "- datalist:\n    path: list.txt\n",
            "- datalist:\n    path: list.txt\n- preprocess:\n    operation_sequence:\n      - Clip: {min: 2, max: 20}\n");
    }

    /// Runs the command in its own folder below the test's, with the files written there and the library's
    /// settings given (none: as a user runs it), within the bounds of a host run (kHostBounds): its run, and why it
    /// was ended where it was.
    static BoundedHostRun runIn(const fs::path& folder, const Command& command,
                                const std::vector<std::string>& environment)
    {
        return runHostWithinBounds(folder, command.words, environment, kHostBounds);
    }
};

/// What a command wrote: the bytes of its output file, or of the items of an item folder.
std::string outputOf(const fs::path& folder, const std::string& output)
{
    if (!fs::is_directory(folder / output))
        return readFile(folder / output);
    std::string items;
    for (int k = 1; fs::exists(folder / output / fmt::format("item_{}.vkt", k)); ++k)
        items += readFile(folder / output / fmt::format("item_{}.vkt", k)) + "|";
    return items;
}

} // namespace

TEST_F(HostWhatIsRead, EveryCommandReadsWhatLiesAtTheNameAsItOpensItOrNamesWhatLiesThere)
{
    const std::string engine = RAVELITH_TEST_MODULE_TestEngine;
    // Every command that reads files, with the files it reads.
    struct Reads
    {
        std::vector<std::string> words;
        std::string output;
        std::vector<std::string> names;
    };
    const std::vector<Reads> reads = {
        {{"process", "steps.yaml", "scan.nii.gz", "--out", "r.vkt"}, "r.vkt", {"steps.yaml", "scan.nii.gz"}},
        {{"process", "empty.yaml", "pair.mhd", "--out", "r.vkt"}, "r.vkt", {"pair.mhd", "pair.raw"}},
        {{"process", "empty.yaml", "points.json", "--out", "r.vkt"}, "r.vkt", {"points.json"}},
        {{"process", "empty.yaml", "item.vkt", "--out", "r.vkt"}, "r.vkt", {"item.vkt"}},
        {{"run", "Base.ImageResampling", "--in", "scan.nii.gz", "--props", "props.yaml", "--out", "r.vkt"},
         "r.vkt",
         {"scan.nii.gz", "props.yaml"}},
        {{"slice", "scan.nii.gz", "--out", "r.png"}, "r.png", {"scan.nii.gz"}},
        {{"--engine", engine, "model", "model.yaml", "scan.nii.gz", "--out", "r.vkt"},
         "r.vkt",
         {"model.yaml", "scan.nii.gz"}},
        {{"pipeline", "spec.yaml", "--phase", "training", "--take", "2", "--out-dir", "items"},
         "items",
         {"spec.yaml", "list.txt", "listed.nii.gz"}},
    };
    std::vector<Command> commands;
    for (const Reads& command : reads)
        for (const std::string& name : command.names)
            commands.push_back({command.words[0] == "--engine" ? command.words[2] : command.words[0], command.words,
                                name, command.output});
    const std::vector<PutInstead> kinds = {PutInstead::NamedPipe, PutInstead::Folder, PutInstead::Device,
                                           PutInstead::OtherFile};
    const char* asan = std::getenv("ASAN_OPTIONS");
    struct Case
    {
        const Command* command;
        PutInstead kind;
        int open;
    };
    // What each command writes where the other file lies at the name from the start.
    std::vector<std::string> expected(commands.size());
    std::vector<std::function<void()>> references;
    for (size_t c = 0; c < commands.size(); ++c)
        references.push_back([&, c] {
            const fs::path folder = dir() / fmt::format("reference-{}", c);
            fs::create_directory(folder);
            writeFiles(folder, commands[c].name);
            const BoundedHostRun run = runIn(folder, commands[c], {"OMP_WAIT_POLICY=passive"});
            ASSERT_TRUE(run.cut.empty() && run.run.code == 0)
                << commands[c].what << ": " << (run.cut.empty() ? run.run.err : "the host " + run.cut);
            expected[c] = outputOf(folder, commands[c].output);
        });
    alongside(references);
    ASSERT_FALSE(HasFatalFailure());

    // Each command, with each thing at the name at each open of it in turn, until the command opens it no more.
    Findings findings;
    std::atomic<size_t> cases{0};
    std::vector<std::function<void()>> checks;
    for (size_t c = 0; c < commands.size(); ++c)
        for (const PutInstead kind : kinds)
            checks.push_back([&, c, kind] {
                const Command& command = commands[c];
                for (int open = 0; open < 8; ++open)
                {
                    const std::string what = fmt::format("{} ({}): {} at its {}. open", command.what, command.name,
                                                         Ravelith::Testing::putInsteadText(kind), open + 1);
                    const fs::path folder = dir() / fmt::format("case-{}-{}-{}", c, int(kind), open);
                    fs::create_directory(folder);
                    writeFiles(folder, "");
                    const fs::path instead = folder / "instead";
                    int socket = -1;
                    fs::path other = dir() / fmt::format("reference-{}", c) / command.name;
                    if (!Ravelith::Testing::makeInstead(kind, instead.string(), readFile(other), &socket))
                        return findings.add(what + ": cannot make the thing to put there");
                    std::vector<std::string> environment = preloadEntries(RAVELITH_TEST_MODULE_SwapAtOpen);
                    environment.insert(environment.end(),
                                       {"ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) +
                                            "verify_asan_link_order=0",
                                        "OMP_WAIT_POLICY=passive", "RAVELITH_TEST_SWAP_NAME=" + command.name,
                                        "RAVELITH_TEST_SWAP_WITH=" + instead.string(),
                                        "RAVELITH_TEST_SWAP_SKIP=" + std::to_string(open),
                                        "RAVELITH_TEST_SWAP_MARKER=" + (folder / "swapped").string()});
                    const BoundedHostRun bounded = runIn(folder, command, environment);
                    if (!bounded.cut.empty())
                        return findings.add(what + ": the command " + bounded.cut);
                    const HostRun& run = bounded.run;
                    if (!fs::exists(folder / "swapped"))
                    {
                        // Every command opens the name at least once.
                        if (open == 0)
                            findings.add(what + ": the command never opened the name; the swap did not arise");
                        return;
                    }
                    ++cases;
                    const std::vector<std::string> lines = run.faultLines();
                    if (kind == PutInstead::OtherFile)
                    {
                        if (run.code != 0)
                            findings.add(what + ": the other file is not read: " + run.err);
                        else if (outputOf(folder, command.output) != expected[c])
                            findings.add(what + ": the command wrote other than what it writes of the other file");
                        continue;
                    }
                    // Refused, with nothing written: the line that ends the command names the file, and the command
                    // says what lies there (the system's reason for a folder), in that line or in the reader's error
                    // before it (a library's error that a failed item or model repeats in its own words).
                    const std::string line = lines.empty() ? std::string() : lines.back();
                    if ((run.code != 3 && run.code != 4) || lines.size() != 1 ||
                        line.find(command.name) == std::string::npos ||
                        (run.err.find(Ravelith::Testing::refusalWords(kind)) == std::string::npos &&
                         !(kind == PutInstead::Folder && line.find("a folder, not a file") != std::string::npos)) ||
                        run.err.find("bad_alloc") != std::string::npos)
                        findings.add(fmt::format("{}: exit {}, {}", what, run.code, run.err));
                    else if (fs::exists(folder / command.output) && !fs::is_directory(folder / command.output))
                        findings.add(what + ": the command wrote its output");
                }
                findings.add(command.what + ": opens " + command.name + " more than 8 times");
            });
    alongside(checks);
    EXPECT_EQ(findings.faults, std::vector<std::string>{}) << fmt::format("{}", fmt::join(findings.faults, "\n"));
    EXPECT_GE(cases.load(), commands.size() * kinds.size());
}

} // namespace Ravelith::Tool::Testing
