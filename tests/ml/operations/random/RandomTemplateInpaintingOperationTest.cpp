/*
 * Checks a randomised operation built around a template inpainting one: its defaults, its
 * configuration from properties, and the exact sequence of random draws behind each run. The draw
 * test writes small template files into a temporary directory, runs the operation on images of the
 * same size, and replays the draws on a second generator with the same seed. The inner parameters
 * are compared for equality after each run, so the replay must ask for the same types and ranges
 * in the same order as the operation does.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/OperationException.h>
#include <RavelithML/operations/random/RandomTemplateInpaintingOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Random.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>

#include "ml/data/TestImages.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// A template file of one image of the size in the folder; returns its path.
std::string writeTemplate(const Filesystem::TemporaryDirectory& dir, const std::string& name, int width, int height,
                          int slices)
{
    // The name alone decides the path, so the templates of one list need different names. A failed
    // save is recorded as a test failure, but the path is still returned.
    const std::string path = (dir.path() / (name + ".mha")).string();
    EXPECT_TRUE(MetaImageIoAlgorithm::save(*TestImages::set(1, width, height, slices), path, false));
    return path;
}

} // namespace

TEST(RandomTemplateInpainting, BuiltByNameWithItsDefaults)
{
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("RandomTemplateInpainting", std::nullopt);
    auto* op = dynamic_cast<RandomTemplateInpaintingOperation*>(created.get());
    ASSERT_TRUE(op);
    // The name differs from the factory key "RandomTemplateInpainting"; the same name stands in
    // the tag of the exception text checked below.
    EXPECT_EQ(op->name(), "TemplateInpaintingOperation");
    EXPECT_TRUE(op->p_templatePaths.value().empty());
    EXPECT_EQ(op->p_rotationRange.value(), Eigen::Vector3d::Zero());
    EXPECT_EQ(op->p_translationRange.value(), Eigen::Vector3d::Zero());
    // A factor range of 1 to 1 leaves 1 as the one possible draw, just as the zero ranges above
    // leave 0.
    EXPECT_EQ(op->p_multFactorRange.value(), Eigen::Vector2d(1, 1));
    EXPECT_EQ(op->p_probability.value(), 1.0);
    EXPECT_FALSE(op->operation().p_addValuesToExisting.value());
    EXPECT_FALSE(op->doesNotModifyInput());

    DataItem item;
    item.set("img", TestImages::set(1, 4, 4));
    // A plain try block is used because the message is compared too; reaching ADD_FAILURE means
    // that process() accepted an empty path list.
    try
    {
        op->process(item);
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.TemplateInpaintingOperation] Template paths cannot be empty.");
    }

    // The four ranges are required; the drawn inner keys are neither required nor written.
    Properties p;
    // No a.mha is written, so the configuration below has to succeed without the file being there.
    p.setParam("template_paths", std::vector<std::string>{"a.mha"});
    p.setParam("rotation_range", Eigen::Vector3d(1, 2, 3));
    p.setParam("translation_range", Eigen::Vector3d(4, 5, 6));
    EXPECT_FALSE(makeUniqueOperation<RandomTemplateInpaintingOperation>(p));
    p.setParam("template_mult_factor_range", Eigen::Vector2d(0.5, 2));
    p.setParam("add_values_to_existing", true);
    auto configured = makeUniqueOperation<RandomTemplateInpaintingOperation>(p);
    ASSERT_TRUE(configured);
    EXPECT_TRUE(configured->operation().p_addValuesToExisting.value());
    const Properties written = configured->configuration();
    for (const char* key : {"probability", "template_paths", "rotation_range", "translation_range",
                            "template_mult_factor_range", "add_values_to_existing"})
    {
        EXPECT_TRUE(written.contains(key)) << key;
    }
    for (const char* key : {"template_path", "template_rotation", "template_translation", "template_mult_factor"})
    {
        EXPECT_FALSE(written.contains(key)) << key;
    }
}

TEST(RandomTemplateInpainting, DrawsInOrderForPlanarDataAndVolumes)
{
    Filesystem::TemporaryDirectory dir;
    const Eigen::Vector3d rotationRange(10, 20, 30), translationRange(1, 2, 3);
    const Eigen::Vector2d factorRange(0.5, 2);
    for (int slices : {1, 4})
        for (int paths : {1, 3})
        {
            SCOPED_TRACE(::testing::Message() << slices << " slices, " << paths << " paths");
            std::vector<std::string> files;
            for (int k = 0; k < paths; ++k)
                files.push_back(writeTemplate(dir, std::to_string(slices) + "_" + std::to_string(k), 6, 6, slices));
            RandomTemplateInpaintingOperation op(files, rotationRange, translationRange, factorRange, true, 1.0);
            op.seedRandomEngine(5);
            // Shares the seed but not the state: each value the operation draws has to be drawn
            // here as well, or every later comparison shifts.
            Random::Generator twin(5);
            for (int call = 0; call < 3; ++call)
            {
                DataItem item;
                item.set("img", TestImages::set(1, 6, 6, slices));
                op.process(item);

                twin.getUniformReal<float>(0.f, 1.f); // the gate
                const bool volume = slices > 1;
                Eigen::Vector3d rotation = Eigen::Vector3d::Zero(), translation = Eigen::Vector3d::Zero();
                // For a single slice the x and y angles and the z translation stay 0 and take
                // nothing from the generator.
                if (volume)
                {
                    rotation.x() = twin.getUniformReal<double>(-10, 10);
                    rotation.y() = twin.getUniformReal<double>(-20, 20);
                }
                rotation.z() = twin.getUniformReal<double>(-30, 30);
                translation.x() = twin.getUniformReal<double>(-1, 1);
                translation.y() = twin.getUniformReal<double>(-2, 2);
                if (volume)
                    translation.z() = twin.getUniformReal<double>(-3, 3);
                // One path costs no draw; with three, k is drawn from 0 to 2.
                const long k = paths > 1 ? twin.getUniformInteger<long>(0, paths - 1) : 0;
                const float factor = static_cast<float>(twin.getUniformReal<double>(0.5, 2));

                const TemplateInpaintingOperation& inner = op.operation();
                EXPECT_EQ(inner.p_templateRotation.value(), rotation);
                EXPECT_EQ(inner.p_templateTranslation.value(), translation);
                EXPECT_EQ(inner.p_templatePath.value(), files[size_t(k)]);
                EXPECT_EQ(inner.p_templateMultFactor.value(), factor);
            }
            // Equal raw values show that both generators stand at the same position. Per call that
            // is 5 draws for planar data with one path (gate, angle, two shifts, factor) and 9 for
            // a volume with three.
            EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
        }
}
