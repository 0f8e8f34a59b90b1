// The library's writers at a path that a setting or a caller gives keep out of a folder that a live run holds as its
// own (another process's run, or a run of this process): refused before they write, in words that name the folder
// and the run, and nothing there changes.
#include "ml/io/IoTestUtils.h"
#include "platform/IO/ImageTestUtils.h"

#include <RavelithML/algorithms/ExtractImageDescriptorsAlgorithm.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/io/Open.h>
#include <RavelithML/model/ModelConfiguration.h>
#include <RavelithML/model/NetworkTrainingFileGenerator.h>
#include <RavelithML/operations/labelmaps/CheckDataOperation.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Settings.h>
#include <Ravelith/Image/MemImage.h>

#include <support/WritersKeptOut.h>

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>

using namespace Ravelith;
using namespace Ravelith::ML;
using TestSupport::PathWriter;

namespace {

// Makes a fresh unsigned-byte set of one 3 x 2 x 1 frame at each call, so no two writers share
// pixels. The shared pointer lets a DataItem or a check hold the set beyond the statement that
// made it.
std::shared_ptr<SharedImageSet> smallSet()
{
    return std::shared_ptr<SharedImageSet>(TestImages::makeSet(ImageDescriptor(PixelTypes::UBYTE, 3, 2, 1), 1));
}

/// A folder beside `outside` for the files that a writer reads (a configuration, templates), which it makes itself.
std::string madeInputs(const std::string& outside)
{
    // The suffix is put on the path itself, so "/t/a" gives "/t/a.inputs", a sibling and not a
    // child: making it adds nothing inside `outside`. A folder that exists already is kept, so a
    // writer may run more than once with the same `outside`.
    const std::string inputs = outside + ".inputs";
    std::filesystem::create_directories(inputs);
    return inputs;
}

// Each entry pairs a name with a function that tries one write into `folder` and returns whether
// it took place. Where the writer hands back its reason, the function puts it in `said`; the
// entries that leave that parameter unnamed do not touch it. A further writer is covered by adding
// an entry here.
std::vector<PathWriter> libraryWriters()
{
    return {
        {"DataItem.save",
         [](const std::string& folder, const std::string&, std::string& said) {
             DataItem item;
             item.set("image", smallSet());
             const Status status = item.save(folder + "/item_1.vkt", DataItemCompressionMode::None);
             // The message is optional; a status without one gives an empty text.
             said = status.message.value_or("");
             return status.ok();
         }},
        {"landmarksToJson",
         [](const std::string& folder, const std::string&, std::string& said) {
             return landmarksToJson(folder + "/x.json", Testing::manyKeypoints(3), &said);
         }},
        {"boundingBoxesToJson",
         [](const std::string& folder, const std::string&, std::string& said) {
             return boundingBoxesToJson(folder + "/x.json", Testing::sampleBoxes(), &said);
         }},
        {"saveKeypoints", [](const std::string& folder, const std::string&,
                             std::string&) { return saveKeypoints(Testing::sampleKeypoints(), folder + "/x.txt"); }},
        {"saveBoundingBoxes",
         [](const std::string& folder, const std::string&, std::string&) {
             return saveBoundingBoxes(Testing::sampleBoxes(), folder + "/x.txt");
         }},
        {"KeypointSet.save",
         [](const std::string& folder, const std::string&, std::string& said) {
             const Status status = Testing::sampleKeypoints().save(folder + "/x.vkt");
             said = status.message.value_or("");
             return status.ok();
         }},
        {"BoundingBoxSet.save",
         [](const std::string& folder, const std::string&, std::string& said) {
             const Status status = Testing::sampleBoxes().save(folder + "/x.vkt");
             said = status.message.value_or("");
             return status.ok();
         }},
        // The checked image, saved where the operation is set to save it when a check fails.
        {"CheckDataOperation.save_path_on_error",
         [](const std::string& folder, const std::string&, std::string& said) {
             CheckDataOperation check;
             check.p_savePathOnError.setValue(folder + "/item_1.vkt");
             try
             {
                 // The condition is false, so the operation takes its failure path, where the save
                 // path set above comes into use. The exception is caught here because its text is
                 // what the entry reports.
                 check.checkCondition("the check fails", false, smallSet());
             }
             catch (const std::exception& e)
             {
                 said = e.what();
             }
             // The call gives no result of the save, so the disk is asked: this tells of a write
             // only if no item_1.vkt was there before.
             return std::filesystem::exists(folder + "/item_1.vkt");
         }},
        {"PropertiesYAML.saveToFile",
         [](const std::string& folder, const std::string&, std::string&) {
             Properties properties;
             properties.setParam("key", 3);
             return PropertiesYAML::saveToFile(properties, folder + "/x.txt");
         }},
        {"ExtractImageDescriptorsAlgorithm",
         [](const std::string& folder, const std::string&, std::string&) {
             const auto set = smallSet();
             ExtractImageDescriptorsAlgorithm algorithm(set.get());
             // The path is a stem to which the algorithm adds its own endings: "/x" stands for
             // x_feat.txt and x_prop.txt. The algorithm was given a bare pointer, so `set` has to
             // outlive it.
             algorithm.setOutTxtPath(folder + "/x");
             algorithm.compute();
             return algorithm.status() == Algorithm::Success;
         }},
        {"ModelConfiguration.save",
         [](const std::string& folder, const std::string& outside, std::string&) {
             const std::string inputs = madeInputs(outside);
             // The stream is a temporary that closes at the end of this statement, so the whole
             // text is on disk before the configuration below reads it.
             std::ofstream(inputs + "/model.yaml")
                 << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: onnx\n"
                    "    ModelFile: net.onnx\n";
             const ModelConfiguration config(inputs + "/model.yaml");
             // Saving is tried only with a configuration that loaded.
             return config.status().ok() && config.save(folder + "/x.txt");
         }},
        {"NetworkTrainingFileGenerator",
         [](const std::string& folder, const std::string& outside, std::string&) {
             Settings settings;
             // Read before the override below, so that the caller's model folder can be put back
             // once the generator has run.
             const std::string saved = settings.value(Settings::defaultModelFolderKey);
             const std::string inputs = madeInputs(outside);
             settings.setDefaultModelFolder(inputs);
             std::filesystem::create_directories(inputs + "/Masters");
             // Writes two templates, Master_ImageClassification.prototxt and
             // MasterDeploy_ImageClassification.prototxt, each of a single line with the name's
             // placeholder.
             for (const char* prefix : {"Master_", "MasterDeploy_"})
                 std::ofstream(inputs + "/Masters/" + prefix + "ImageClassification.prototxt")
                     << "name: [NETWORK_NAME]\n";
             const auto image = MemImage::create(ImageDescriptor(PixelType::UBYTE, 8, 8, 1, 1));
             NetworkTrainingFileGenerator generator;
             generator.generateNetworkTrainingFile(folder + "/net.prototxt", "data.txt", true, true, 8, image.get(), 3,
                                                   false, 0.5, true, 16, 256);
             // An empty value is taken as a setting that was not there: the key is removed instead
             // of being stored with an empty text.
             if (!saved.empty())
                 settings.setValue(Settings::defaultModelFolderKey, saved);
             else
                 settings.remove(Settings::defaultModelFolderKey);
             return std::filesystem::exists(folder + "/net.configtxt");
         }},
    };
}

// Members are destroyed in reverse order: the plug-ins and IO algorithms are unregistered first,
// then the temporary folder goes.
class HeldFolderWriters : public ::testing::Test
{
protected:
    Filesystem::TemporaryDirectory m_dir;
    Testing::RegisteredIo m_io;
};

} // namespace

TEST_F(HeldFolderWriters, EveryWriterOfTheLibraryKeepsOutOfAFolderThatALiveRunHolds)
{
    // The list is a temporary that the loop keeps alive to its end, so the reference stays valid.
    // All writers get the same parent folder.
    for (const PathWriter& writer : libraryWriters())
        TestSupport::expectKeptOutOfHeldFolders(writer, m_dir.path().string());
}
