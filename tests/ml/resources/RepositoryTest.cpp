/*
 * Builds small enciphered packs in memory, hands them to embedded repositories and checks what
 * comes back, both straight from the repository and through the global resource system. A pack is
 * a set of pointers into its TestPack, so the TestPack has to stay alive as long as a repository
 * reads from it. A query joins the chunks of a file, deciphers the block and, for compressed
 * contents, decompresses it; the failure test breaks these steps one at a time and reads the log.
 * The last tests look at the repositories and icons built into the library.
 */
#include "ml/LogLevelGuard.h"

#include <RavelithML/resources/EmbeddedRepository.h>
#include <RavelithML/resources/Repository_RavelithML.h>

#include <Ravelith/Core/Cryptography.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/IO/Compression.h>

#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using namespace Ravelith;
using namespace Ravelith::ML;
namespace Cypher = Ravelith::Cryptography::MonoCypher;

namespace {

// Takes the length from the view and not from a terminator, so contents with zero bytes inside,
// such as the pseudo-random weights below, are taken whole.
ByteBuffer bytesOf(std::string_view text)
{
    return ByteBuffer(text.data(), text.size());
}

/// A pack built the way the resource packer builds one: each file (compressed when asked) enciphered as one
/// block and cut into chunks of the given size; the key split into two parts.
class TestPack
{
public:
    struct File
    {
        std::string path;
        std::string contents;
    };

    // With the default chunk size of 2097152 bytes a short test file fits into one chunk; tests
    // that need several pass a smaller size. The size must be above zero, or the loop that cuts
    // the block would not advance.
    TestPack(std::vector<File> files, bool compress, size_t chunkSize = 1 << 21,
             Cypher::Key key = Cypher::generateKey())
        : m_partA(Cypher::generateKey())
    {
        // Part B is the key XORed with the random part A, so XORing both parts gives the key back
        // and neither part alone is the key. The key may have at most 32 bytes, the size of
        // m_partB.
        for (size_t i = 0; i < key.size(); ++i)
            m_partB[i] = key[i] ^ m_partA[i];
        // The chunks made below point into the bytes of these blocks. Reserving room for all files
        // first keeps the vector from moving its blocks while earlier chunks already refer to
        // them.
        m_blocks.reserve(files.size());
        for (auto& file : files)
        {
            const ByteBuffer plain = bytesOf(file.contents);
            m_blocks.push_back(Cypher::encrypt(compress ? ByteBuffer(IO::Compression::zstdCompress(plain)) : plain,
                                               key));
            const ByteBuffer& block = m_blocks.back();
            const size_t first = m_chunks.size();
            // Each chunk is a view of the block, not a copy. The last one takes what is left: a
            // block of 10 bytes with chunks of 4 gives sizes 4, 4 and 2.
            for (size_t offset = 0; offset < block.size(); offset += chunkSize)
                m_chunks.push_back({reinterpret_cast<const char*>(block.data()) + offset,
                                    std::min(chunkSize, block.size() - offset)});
            m_paths.push_back(file.path);
            // The path stays null until all paths are stored. The last value is the size of the
            // plain contents, before compression and enciphering, so it differs from the sum of
            // the chunk sizes.
            m_files.push_back({nullptr, first, m_chunks.size() - first, file.contents.size()});
        }
        // Done only after the last push_back: a growing vector moves its strings, and a short
        // string keeps its characters inside the object, so a pointer taken earlier could dangle.
        for (size_t i = 0; i < m_files.size(); ++i)
            m_files[i].path = m_paths[i].c_str();
    }

    EmbeddedPack pack() const { return {m_files.data(), m_files.size(), m_chunks.data(), m_partA.data(), m_partB}; }
    /// The chunks of the pack's first file.
    size_t numChunks() const { return m_files.front().numChunks; }
    /// Overwrites a byte of a file's stored block (damaged contents).
    void damage(size_t file, size_t offset) { m_blocks[file].data()[offset] ^= 0x5a; }

private:
    Cypher::Key m_partA;
    unsigned char m_partB[32];
    // Owns the enciphered bytes that m_chunks points into, just as m_paths owns the text that
    // m_files points to. None of these vectors may change after construction.
    std::vector<ByteBuffer> m_blocks;
    std::vector<std::string> m_paths;
    std::vector<EmbeddedChunk> m_chunks;
    std::vector<EmbeddedFile> m_files;
};

const std::string shaderText = "void main() { gl_FragColor = vec4(1.0); }\n";

} // namespace

// Asked directly, a repository knows only its own paths, without its name in front and with upper
// and lower case told apart. The same file is reached through Resource under the prefixed path.
TEST(EmbeddedRepository, ShaderRepositoryComparesItsOwnPathsExactly)
{
    TestPack pack({{"AddCenterBoxOperation.frag", shaderText}, {"ArgMaxOperation.frag", "argmax"}}, false);
    Repository_RavelithML repository(pack.pack());
    EXPECT_EQ(repository.name(), "RavelithML");
    EXPECT_EQ(repository.paths(), (std::vector<std::string>{"AddCenterBoxOperation.frag", "ArgMaxOperation.frag"}));
    EXPECT_TRUE(repository.contains("AddCenterBoxOperation.frag"));
    EXPECT_FALSE(repository.contains("RavelithML/AddCenterBoxOperation.frag"));
    EXPECT_FALSE(repository.contains("addcenterboxoperation.frag"));
    EXPECT_FALSE(repository.query("AddCenterBoxOperation.FRAG").has_value());

    const auto shader = repository.query("AddCenterBoxOperation.frag");
    ASSERT_TRUE(shader.has_value());
    EXPECT_EQ(shader->toString(), shaderText);
    EXPECT_EQ(repository.query("ArgMaxOperation.frag")->toString(), "argmax");

    // Not in the resource system until added; the resource system strips the repository's name.
    EXPECT_FALSE(Resource::query("", "RavelithML/AddCenterBoxOperation.frag").has_value());
    // Registers the address of a local object. This works because the repository takes itself out
    // of the resource system when destroyed, which the next test checks.
    Resource::addRepository(&repository);
    EXPECT_EQ(Resource::locate("", "RavelithML/AddCenterBoxOperation.frag"), &repository);
    EXPECT_EQ(Resource::query("", "RavelithML/AddCenterBoxOperation.frag")->toString(), shaderText);
}

TEST(EmbeddedRepository, DestroyingARepositoryRemovesIt)
{
    TestPack pack({{"OneHotOperation.frag", "onehot"}}, false);
    {
        // The inner scope ends the repository's life before the pack's and before the lookup that
        // must no longer find it.
        Repository_RavelithML repository(pack.pack());
        Resource::addRepository(&repository);
        EXPECT_TRUE(Resource::query("", "RavelithML/OneHotOperation.frag").has_value());
    }
    EXPECT_EQ(Resource::locate("", "RavelithML/OneHotOperation.frag"), nullptr);
}

TEST(EmbeddedRepository, ModelsAreJoinedFromChunksDecipheredAndDecompressed)
{
    // Not compressible, so that the stored block spans three chunks of 4096 bytes.
    std::string weights(10000, '\0');
    // A fixed start value gives the same bytes in every run. The top byte of each state is used
    // because the low bits of such a generator repeat after short periods; the first state is
    // 87628868, which gives the byte 5.
    uint32_t state = 12345;
    for (auto& c : weights)
    {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    const std::string yaml = "name: model\n";
    TestPack pack({{"Test-Models/Generic/model.pt", weights}, {"Test-Models/Generic/model.yaml", yaml}}, true, 4096);
    // Makes sure that joining is really exercised: three chunks of 4096 mean a stored block of
    // 8193 to 12288 bytes. With a single chunk the comparison below would prove nothing about
    // joining.
    ASSERT_EQ(pack.numChunks(), 3u);
    EmbeddedRepository repository("TestModels", EmbeddedRepository::Contents::Compressed, pack.pack());
    EXPECT_EQ(repository.query("Test-Models/Generic/model.pt")->toString(), weights);
    EXPECT_EQ(repository.query("Test-Models/Generic/model.yaml")->toString(), yaml);

    // Bare model paths reach the repository through the resource system.
    Resource::addRepository(&repository);
    EXPECT_EQ(Resource::locate("", "Test-Models/Generic/model.yaml"), &repository);
    EXPECT_EQ(Resource::query("", "Test-Models/Generic/model.yaml")->toString(), yaml);
}

TEST(EmbeddedRepository, EqualBytesOnEveryThread)
{
    // The text starts with "0,919,838,". The largest product, 19999 * 7919 = 158372081, still fits
    // an int.
    std::string contents;
    for (int i = 0; i < 20000; ++i)
        contents += std::to_string(i * 7919 % 1000) + ",";
    TestPack pack({{"weights.bin", contents}}, true, 1000);
    EmbeddedRepository repository("TestModels", EmbeddedRepository::Contents::Compressed, pack.pack());

    // Sized before the threads start, so each thread writes to a slot of its own and the vector
    // never reallocates under them. The slots need no lock because they are read only after the
    // joins.
    std::vector<std::optional<ByteBuffer>> results(8);
    std::vector<std::thread> threads;
    // The index is captured by value, since the loop variable moves on while the thread runs; the
    // rest is shared by reference.
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                results[t] = repository.query("weights.bin");
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
    {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->toString(), contents);
    }
}

TEST(EmbeddedRepository, FailuresLogAnErrorPerQueryAndGiveNoValue)
{
    ML::testing::LogLevelGuard guard;
    Log::CaptureSink sink;

    // A key other than the one the contents were enciphered with.
    TestPack wrongKey({{"SoftmaxOperation.frag", "softmax"}}, false);
    const EmbeddedPack original = wrongKey.pack();
    const unsigned char zeros[32] = {};
    // Only key part B is exchanged, in a copy of the pack; files, chunks and part A still point
    // into wrongKey. The replacement array has to outlive the repository as well.
    EmbeddedPack withOtherKey = original;
    withOtherKey.keyPartB = zeros;
    Repository_RavelithML shaders(withOtherKey);
    // Asked twice to show that a failure is reported again on each query and not just the first
    // time.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(shaders.query("SoftmaxOperation.frag").has_value());
    EXPECT_EQ(sink.count("Error during decryption of resource SoftmaxOperation.frag from repository RavelithML",
                         Log::Error, "Core.Resource.Repository"),
              2u);
    EXPECT_FALSE(shaders.query("Missing.frag").has_value());
    EXPECT_EQ(sink.entries().size(), 2u) << "an unknown path is no error";

    // Contents that decipher but are no compressed data.
    sink.clear();
    // The pack is stored without compression but the repository is told it is compressed, so
    // deciphering succeeds and the next step is the one that fails.
    TestPack notCompressed({{"model.pt", "plain text, not zstd"}}, false);
    EmbeddedRepository models("MLModels", EmbeddedRepository::Contents::Compressed, notCompressed.pack());
    EXPECT_FALSE(models.query("model.pt").has_value());
    EXPECT_TRUE(sink.contains("Error during decompression of resource model.pt from repository MLModels", Log::Error,
                              "Core.Resource.Repository"));

    // Damaged contents.
    sink.clear();
    TestPack damaged({{"model.pt", "weights"}}, true);
    // Changes one byte inside the first file's block. The expected message is the decryption one:
    // damage is noticed there, before any decompression is tried.
    damaged.damage(0, 30);
    EmbeddedRepository damagedModels("MLModels", EmbeddedRepository::Contents::Compressed, damaged.pack());
    EXPECT_FALSE(damagedModels.query("model.pt").has_value());
    EXPECT_TRUE(sink.contains("Error during decryption of resource model.pt from repository MLModels"));
}

TEST(EmbeddedRepository, BuiltInRepositories)
{
    // Loading the library added the model pack; the shaders wait for the plug-in's init.
    const auto names = Resource::repositoryNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "MLModels"), names.end());
    // Made without a pack argument, so it serves the built-in shaders. Querying each listed path
    // shows that its stored contents can be deciphered with the built-in key.
    Repository_RavelithML shaders;
    EXPECT_EQ(shaders.name(), "RavelithML");
    for (const auto& path : shaders.paths())
        EXPECT_TRUE(shaders.query(path).has_value()) << path;
}

TEST(MLResources, IconsAreRegisteredWithQt)
{
    // The prefix ":/" makes Qt look in the resources compiled into the program instead of the file
    // system.
    EXPECT_TRUE(QFile(":/KeypointSet.svg").exists());
    EXPECT_TRUE(QFile(":/BoundingBoxSet.svg").exists());
    QFile icon(":/KeypointSet.svg");
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    EXPECT_TRUE(icon.readAll().startsWith("<svg"));
}
