// A file that a command cannot read is refused for what lies at its name: every command, for each file it reads (its
// inputs, a sequence, a model configuration and the engine's model file, also one named beside its configuration),
// with a named pipe, a folder, a device, a socket, a circle of symbolic links or a link to nothing at the name from
// the start, ends naming the file and what lies there or the system's reason, never another's (a circle of links is
// no missing file).
#include "HostTesting.h"

#include <support/PutInstead.h>

#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/Image/MemImage.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <string>
#include <vector>

namespace Ravelith::Tool::Testing {

namespace {

using Ravelith::Testing::PutInstead;

/// What a test puts at a name: one of PutInstead's, or a name that cannot be followed or leads nowhere.
enum class AtTheName
{
    NamedPipe,
    Folder,
    Device,
    Socket,
    CircleOfLinks,
    LinkToNothing,
};

const char* atTheNameText(AtTheName what)
{
    switch (what)
    {
        case AtTheName::NamedPipe: return "a named pipe";
        case AtTheName::Folder: return "a folder";
        case AtTheName::Device: return "a device";
        case AtTheName::Socket: return "a socket";
        case AtTheName::CircleOfLinks: return "a circle of symbolic links";
        case AtTheName::LinkToNothing: return "a link to nothing";
    }
    return "";
}

/// The words of the refusal, any one of which says what lies at the name.
std::vector<std::string> refusalWords(AtTheName what)
{
    switch (what)
    {
        case AtTheName::NamedPipe: return {"a named pipe (FIFO)"};
        case AtTheName::Folder: return {"Is a directory", "a folder"};
        case AtTheName::Device: return {"a character device"};
        case AtTheName::Socket: return {"a socket"};
        case AtTheName::CircleOfLinks: return {"Too many levels of symbolic links"};
        // Nothing lies there: the command's words for a missing file, or a reader's.
        case AtTheName::LinkToNothing:
            return {"no such file", "neither a file nor a resource", "does not exist", "Could not open file '"};
    }
    return {};
}

/// Puts the thing at the name (an absolute path) in place of what lies there; the socket's descriptor, or -1.
int putAtTheName(AtTheName what, const fs::path& name)
{
    fs::remove_all(name);
    int socket = -1;
    switch (what)
    {
        case AtTheName::NamedPipe:
            EXPECT_TRUE(Ravelith::Testing::makeInstead(PutInstead::NamedPipe, name.string(), {}, &socket));
            break;
        case AtTheName::Folder:
            EXPECT_TRUE(Ravelith::Testing::makeInstead(PutInstead::Folder, name.string(), {}, &socket));
            break;
        case AtTheName::Device:
            EXPECT_TRUE(Ravelith::Testing::makeInstead(PutInstead::Device, name.string(), {}, &socket));
            break;
        case AtTheName::Socket:
            EXPECT_TRUE(Ravelith::Testing::makeInstead(PutInstead::Socket, name.string(), {}, &socket));
            break;
        case AtTheName::CircleOfLinks:
            // The name leads to a second one, which leads back.
            EXPECT_EQ(::symlink((name.filename().string() + ".back").c_str(), name.c_str()), 0);
            EXPECT_EQ(::symlink(name.filename().c_str(), (name.string() + ".back").c_str()), 0);
            break;
        case AtTheName::LinkToNothing:
            EXPECT_EQ(::symlink((name.filename().string() + ".gone").c_str(), name.c_str()), 0);
            break;
    }
    return socket;
}

void writeScan(const fs::path& path)
{
    SharedImageSet set;
    auto image = MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 4, 3, 2));
    auto* values = static_cast<uint8_t*>(image->data());
    for (size_t i = 0; i < image->numElements(); ++i)
        values[i] = static_cast<uint8_t>(i + 1);
    set.add(std::shared_ptr<MemImage>(std::move(image)));
    ASSERT_TRUE(NiftiIoAlgorithm::save(set, Filesystem::Path(path.string())));
}

class HostTrueReasons : public HostSmoke
{
protected:
    /// The files every command reads, in the folder.
    static void writeFiles(const fs::path& folder)
    {
        const auto text = [&](const std::string& name, const std::string& content) {
            std::ofstream(folder / name, std::ios::binary) << content;
        };
        writeScan(folder / "scan.nii.gz");
        writeScan(folder / "listed.nii.gz");
        text("steps.yaml", "- Clip:\n    min: 2\n    max: 20\n");
        text("empty.yaml", "[]\n");
        text("props.yaml", "targetSpacing: 2 2 2\n");
        text("model.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: host_test\n"
                           "  ModelFile: " +
                               (folder / "weights.bin").string() +
                               "\n  ReadsModelFile: true\n  InputFields: [Input]\n  OutputFields: [Prediction]\n");
        text("weights.bin", "the weights");
        // A model in a folder of its own names its model file beside it; the working folder holds another of that
        // name, which is never read in its place.
        fs::create_directory(folder / "models");
        text("models/model.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n"
                                  "  Name: host_test\n  ModelFile: weights.bin\n  ReadsModelFile: true\n"
                                  "  InputFields: [Input]\n  OutputFields: [Prediction]\n");
        text("models/weights.bin", "the weights");
        text("list.txt", "#image\nlisted.nii.gz\n");
        text("spec.yaml", "- datalist:\n    path: list.txt\n");
    }
};

} // namespace

TEST_F(HostTrueReasons, EveryCommandNamesWhatLiesAtTheNameOfAFileItReads)
{
    const std::string engine = RAVELITH_TEST_MODULE_TestEngine;
    struct Reads
    {
        std::vector<std::string> words;
        std::vector<std::string> names;
    };
    const std::vector<Reads> reads = {
        {{"process", "steps.yaml", "scan.nii.gz", "--out", "r.vkt"}, {"steps.yaml", "scan.nii.gz"}},
        {{"run", "Base.ImageResampling", "--in", "scan.nii.gz", "--props", "props.yaml", "--out", "r.vkt"},
         {"scan.nii.gz", "props.yaml"}},
        {{"slice", "scan.nii.gz", "--out", "r.png"}, {"scan.nii.gz"}},
        {{"--engine", engine, "model", "model.yaml", "scan.nii.gz", "--out", "r.vkt"},
         {"model.yaml", "scan.nii.gz", "weights.bin"}},
        {{"--engine", engine, "model", "models/model.yaml", "scan.nii.gz", "--out", "r.vkt"}, {"models/weights.bin"}},
        {{"pipeline", "spec.yaml", "--phase", "training", "--take", "1", "--out-dir", "items"},
         {"spec.yaml", "list.txt", "listed.nii.gz"}},
    };
    const std::vector<AtTheName> kinds = {AtTheName::NamedPipe,     AtTheName::Folder,       AtTheName::Device,
                                          AtTheName::Socket,        AtTheName::CircleOfLinks, AtTheName::LinkToNothing};
    {
        // Each command reads its files as they lie there.
        const fs::path folder = dir() / "as-written";
        fs::create_directory(folder);
        writeFiles(folder);
        for (const Reads& command : reads)
        {
            RunningHost running(startHostAsAShellDoes(folder, command.words, std::nullopt, {},
                                                      {"OMP_WAIT_POLICY=passive"}));
            const std::optional<int> status = running.end(std::chrono::seconds(60));
            ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                << fmt::format("{}", fmt::join(command.words, " ")) << ": " << readFile(folder / "host.err");
        }
    }
    Findings findings;
    std::vector<std::function<void()>> checks;
    size_t cases = 0;
    for (size_t c = 0; c < reads.size(); ++c)
        for (const std::string& name : reads[c].names)
            for (const AtTheName kind : kinds)
            {
                ++cases;
                checks.push_back([&, c, name, kind, index = cases] {
                    const Reads& command = reads[c];
                    const std::string what =
                        fmt::format("{} ({} is {})", fmt::join(command.words, " "), name, atTheNameText(kind));
                    const fs::path folder = dir() / fmt::format("case-{}", index);
                    fs::create_directory(folder);
                    writeFiles(folder);
                    const int socket = putAtTheName(kind, folder / name);
                    RunningHost running(startHostAsAShellDoes(folder, command.words, std::nullopt, {},
                                                              {"OMP_WAIT_POLICY=passive"}));
                    const std::optional<int> status = running.end(std::chrono::seconds(60));
                    if (socket >= 0)
                        ::close(socket);
                    if (!status)
                        return findings.add(what + ": the command waited, and was ended after a minute");
                    HostRun run;
                    run.code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
                    run.err = readFile(folder / "host.err");
                    const std::vector<std::string> lines = run.faultLines();
                    const std::string line = lines.empty() ? std::string() : lines.back();
                    const std::vector<std::string> words = refusalWords(kind);
                    const bool said = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
                        return line.find(w) != std::string::npos;
                    });
                    // A name that cannot be followed, or that leads to no file, is no missing file but for a link
                    // to nothing.
                    const bool falseMissing = kind != AtTheName::LinkToNothing &&
                                              (line.find("no such file") != std::string::npos ||
                                               line.find("neither a file nor a resource") != std::string::npos ||
                                               line.find("does not exist") != std::string::npos);
                    // A pipeline's item that cannot be read fails the run on the data.
                    if ((run.code != 3 && run.code != 4) || lines.size() != 1 || line.find(name) == std::string::npos || !said ||
                        falseMissing)
                        findings.add(fmt::format("{}: exit {}, {}", what, run.code, run.err));
                });
            }
    alongside(checks);
    EXPECT_EQ(findings.faults, std::vector<std::string>{}) << fmt::format("{}", fmt::join(findings.faults, "\n"));
}

} // namespace Ravelith::Tool::Testing

namespace Ravelith::Tool::Testing {

TEST_F(HostTrueReasons, APictureThatCannotBeWrittenIsAdvisedOnlyTheFormatsThatHoldIt)
{
    // A volume, frames placed alike and frames placed one beside the other: each format that the refusal of .png
    // advises writes the result, and each that it leaves out refuses it.
    write("float.yaml", "- MakeFloat: {}\n");
    write("slices.yaml", "- ConvertVolumeToSlices: {}\n");
    write("alike.yaml", "- ConvertVolumeToSlices: {}\n- SetMatrixToIdentity: {}\n");
    const std::vector<std::string> formats = {".nii.gz", ".nii", ".mhd", ".mha", ".vkt"};
    for (const std::string sequence : {"float.yaml", "slices.yaml", "alike.yaml"})
    {
        SCOPED_TRACE(sequence);
        const HostRun refused = host({"--quiet", "process", sequence, "volume.mhd", "--out", "r.png"});
        ASSERT_EQ(refused.code, 5) << refused.err;
        const std::vector<std::string> lines = refused.faultLines();
        ASSERT_EQ(lines.size(), 1u) << refused.err;
        const std::string advice = lines.back().substr(lines.back().find("write it to "));
        size_t advised = 0;
        for (const std::string& format : formats)
        {
            // The format as a word of the advice: ".nii" is not ".nii.gz".
            const std::string before = advice.substr(0, advice.find(" ("));
            bool named = false;
            for (size_t at = before.find(format); at != std::string::npos; at = before.find(format, at + 1))
            {
                const size_t end = at + format.size();
                named = named || end == before.size() || before[end] == ',' || before[end] == ' ';
            }
            const HostRun written = host({"--quiet", "process", sequence, "volume.mhd", "--out", "r" + format});
            EXPECT_EQ(written.code == 0, named) << format << " in " << advice << ": " << written.err;
            advised += named ? 1 : 0;
        }
        EXPECT_GE(advised, 1u) << advice;
    }
}

} // namespace Ravelith::Tool::Testing
