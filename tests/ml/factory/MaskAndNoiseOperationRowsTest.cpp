/*
 * Creates masking, noise, gamma and threshold operations by name from a table and compares their
 * exact class and reported name with the expected ones. The same loop then repeats each creation
 * with empty properties, which has to yield nothing.
 */
#include <RavelithML/operations/activations/ThresholdOperation.h>
#include <RavelithML/operations/cropping/CutOutOperation.h>
#include <RavelithML/operations/intensity/GammaCorrectionOperation.h>
#include <RavelithML/operations/noise/AddRandomNoiseOperation.h>
#include <RavelithML/operations/padding/PolyCropOperation.h>
#include <RavelithML/registration/Families.h>

#include <gtest/gtest.h>

#include <typeindex>

using namespace Ravelith;
using namespace Ravelith::ML;

TEST(MaskAndNoiseOperationRows, CreatedByNameWithTheirConfiguration)
{
    registerAllFamilies();
    struct Row
    {
        std::string name;
        // Kept apart from the lookup name because no single suffix rule fits: "Threshold" reports
        // "ThresholdOperation", while "PolyCrop" reports just "PolyCrop".
        std::string baseName;
        Properties properties;
        std::type_index type;
    };
    Properties noise, gamma, threshold, polygon, cutout;
    noise.setParam("type", std::string("gaussian"));
    noise.setParam("intensity", 0.5);
    gamma.setParam("gamma", 2.0);
    threshold.setParam("value", 0.5);
    // The key is what counts here: an empty list of points is still accepted, whereas leaving
    // "points" out is refused.
    polygon.setParam("points", std::vector<Eigen::Vector3d>{});
    cutout.setParam("size", std::vector<Eigen::Vector3d>{{1, 1, 1}});
    cutout.setParam("offset", std::vector<Eigen::Vector3d>{{0, 0, 0}});
    cutout.setParam("fill_value", std::vector<float>{0.f});
    const Row rows[] = {
        {"AddRandomNoise", "AddRandomNoiseOperation", noise, typeid(AddRandomNoiseOperation)},
        {"GammaCorrection", "GammaCorrectionOperation", gamma, typeid(GammaCorrectionOperation)},
        {"Threshold", "ThresholdOperation", threshold, typeid(ThresholdOperation)},
        {"PolyCrop", "PolyCrop", polygon, typeid(PolyCropOperation)},
        {"CutOut", "CutOutOperation", cutout, typeid(CutOutOperation)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto op = Operation::createFromFactories(Operation::Specs(row.name, row.properties));
        ASSERT_TRUE(op);
        // Dereferencing gives the dynamic type, so an object of a class derived from the expected
        // one would fail here, which a dynamic_cast would let through.
        EXPECT_EQ(std::type_index(typeid(*op)), row.type);
        EXPECT_EQ(op->name(), row.baseName);
        // Every one has required keys: present but empty properties configure nothing.
        EXPECT_FALSE(Operation::createFromFactories(Operation::Specs(row.name, Properties())));
    }
}
