/*
 * Turns expression trees into GLSL and checks the text, the declarations and the arguments bound
 * to a program. A naming pass, evalString(true) or tagAndAssignNamesHelper, gives each leaf its
 * name; the definition lists, evalString(false) and setArguments then work with those names, so
 * naming has to come first. setArguments returns how many uniforms it handled, which the tests
 * compare with the declarations. Assembled shaders are also compiled with glslangValidator where
 * that tool is installed.
 */
#include "ImageMathTestUtils.h"

#include <RavelithML/imagemath/Noise.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/GL/Program.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <variant>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {

// The noise test depends on this 4 x 3 x 2 size for its expected strides, so changing it breaks
// those numbers.
std::shared_ptr<SharedImage> blank(int channels)
{
    return std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 4, 3, 2, channels));
}

// A missing argument is recorded as a failure and yields a default value; ASSERT_TRUE cannot be
// used because it needs a function returning void. An argument of another type makes std::get
// throw, so T must match the bound type exactly, double and float included.
template <typename T>
T argumentAs(const GL::Program& program, const std::string& name)
{
    auto value = program.argument(name);
    EXPECT_TRUE(value.has_value()) << name;
    return value ? std::get<T>(*value) : T{};
}

/// Runs glslangValidator on a fragment shader; skips the test when the tool is missing.
bool validShader(const std::string& source, std::string& log)
{
    Filesystem::TemporaryDirectory dir;
    // The validator takes the shader stage from the .frag extension.
    const std::string path = dir.path().string() + "/expr.frag";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the validator reads it.
    std::ofstream(path) << source;
    const std::string out = dir.path().string() + "/log.txt";
    // Standard error is redirected after standard output so that both end up in the log file.
    const int rc = std::system(("glslangValidator " + path + " > " + out + " 2>&1").c_str());
    std::ifstream in(out);
    log.assign(std::istreambuf_iterator<char>(in), {});
    return rc == 0;
}

// Asks the shell whether the tool can be found. Tests check this before calling validShader, since
// a missing tool would otherwise look like an invalid shader.
bool haveValidator()
{
    return std::system("command -v glslangValidator > /dev/null 2>&1") == 0;
}

} // namespace

TEST(Glsl, ConstantsAreNamedByClassAndCountedPerClass)
{
    // Each constant type has its own counter: the two doubles become scalard0 and scalard1, and
    // the int starts again at scalari0.
    auto tree = (Scalar<double>(1.5) + Scalar<double>(2.5)) * Scalar<int>(3);
    EXPECT_EQ(tree.lhsExpr().lhsExpr().glslName(), "uninitialized");
    EXPECT_EQ(tree.evalString(true), "((scalard0)+(scalard1))*(scalari0)");
    std::string uniforms;
    tree.getUniformDefinitionList(uniforms, {}, "");
    // A double constant is declared as a GLSL float, although the program argument below is still
    // held as a double.
    EXPECT_EQ(uniforms, "uniform float scalard0;\nuniform float scalard1;\nuniform int scalari0;\n");
    std::string variables;
    tree.getVariableDefinitionList(variables, {}, "");
    EXPECT_EQ(variables, "");

    GL::Program program;
    EXPECT_EQ(tree.setArguments(program, {}, ""), 3);
    EXPECT_EQ(argumentAs<double>(program, "scalard0"), 1.5);
    EXPECT_EQ(argumentAs<double>(program, "scalard1"), 2.5);
    EXPECT_EQ(argumentAs<int>(program, "scalari0"), 3);

    // A second pass starts again from 0; copies keep the names of constants.
    EXPECT_EQ(tree.evalString(true), "((scalard0)+(scalard1))*(scalari0)");
    auto copy = tree;
    EXPECT_EQ(copy.evalString(false), "((scalard0)+(scalard1))*(scalari0)");
    EXPECT_EQ(Scalar<float>(1).evalString(true), "scalarf0");
}

TEST(Glsl, PrefixesOfNamingAndBinding)
{
    auto tree = Scalar<double>(4.0) + Scalar<double>(5.0);
    internal::tagAndAssignNamesHelper(tree, "p");
    EXPECT_EQ(tree.evalString(false), "(pscalard0)+(pscalard1)");
    GL::Program program;
    // The binding prefix takes the place of the naming prefix instead of being added to it: a leaf
    // named pscalard0 is bound as qscalard0.
    EXPECT_EQ(tree.setArguments(program, {}, "q"), 2);
    EXPECT_EQ(argumentAs<double>(program, "qscalard0"), 4.0);
    EXPECT_EQ(argumentAs<double>(program, "qscalard1"), 5.0);

    internal::tagAndAssignNamesHelper(tree, "");
    GL::Program other;
    tree.setArguments(other, {}, "q");
    EXPECT_EQ(argumentAs<double>(other, "qscalard0"), 4.0);
    // With a binding prefix given, nothing is bound under the bare name as well.
    EXPECT_FALSE(other.argument("scalard0").has_value());
}

TEST(Glsl, ChannelWiseConstants)
{
    auto img = blank(3);
    Array<SharedImage> leaf(*img);
    auto tree = leaf - std::vector<double>{1, 2, 3};
    EXPECT_EQ(tree.evalString(true), "(image0)-(channelWiseScalard0)");
    std::string uniforms;
    tree.getUniformDefinitionList(uniforms, {}, "");
    EXPECT_EQ(uniforms,
              "uniform sampler3D image0Sampler;\nuniform vec2 image0Map;\nuniform vec3 channelWiseScalard0;\n");
    GL::Program program;
    // The three are the image's sampler, its value mapping and the per-channel constant.
    EXPECT_EQ(tree.setArguments(program, {}, ""), 3);
    EXPECT_EQ(argumentAs<Eigen::Vector3d>(program, "channelWiseScalard0"), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(argumentAs<int>(program, "image0Sampler"), 0);

    // A single value is declared as a plain float, because GLSL has no vector of one component.
    ChannelWiseScalar<double, -1> one(Eigen::VectorXd::Constant(1, 7.0));
    one.evalString(true);
    std::string single;
    one.getUniformDefinitionList(single, {}, "");
    EXPECT_EQ(single, "uniform float channelWiseScalard0;\n");
    // GLSL vectors end at four components, so five values have no matching uniform type.
    ChannelWiseScalar<double, -1> five(Eigen::VectorXd::Constant(5, 1.0));
    five.evalString(true);
    GL::Program none;
    EXPECT_EQ(five.setArguments(none, {}, ""), 1); // counted, but nothing can be bound
    EXPECT_TRUE(none.arguments().empty());
}

TEST(Glsl, ChannelWiseConstantNamingAndOwnership)
{
    using V = ChannelWiseScalar<double, -1>;
    // Before a naming pass the leaf declares nothing, binds nothing and counts as 0, so a
    // forgotten pass shows up as a missing uniform and not as an error.
    V fresh(Eigen::Vector2d(1, 2));
    EXPECT_EQ(fresh.evalString(false), "uninitialized");
    std::string nothing;
    fresh.getUniformDefinitionList(nothing, {}, "");
    EXPECT_EQ(nothing, "");
    GL::Program unbound;
    EXPECT_EQ(fresh.setArguments(unbound, {}, ""), 0);
    EXPECT_TRUE(unbound.arguments().empty());

    // Two leaves of equal values are two uniforms, counted in the order of the pass.
    auto tree = V(Eigen::Vector2d(1, 2)) + V(Eigen::Vector2d(1, 2));
    EXPECT_EQ(tree.evalString(true), "(channelWiseScalard0)+(channelWiseScalard1)");
    std::string uniforms;
    tree.getUniformDefinitionList(uniforms, {}, "");
    EXPECT_EQ(uniforms, "uniform vec2 channelWiseScalard0;\nuniform vec2 channelWiseScalard1;\n");
    // Naming again replaces the old names and restarts the counter, so the prefixed names begin at
    // 0 too.
    internal::tagAndAssignNamesHelper(tree, "p");
    EXPECT_EQ(tree.evalString(false), "(pchannelWiseScalard0)+(pchannelWiseScalard1)");

    V four(Eigen::Vector4d(1, 2, 3, 4));
    four.evalString(true);
    std::string declared;
    four.getUniformDefinitionList(declared, {}, "");
    EXPECT_EQ(declared, "uniform vec4 channelWiseScalard0;\n");
    // A copy of a named owner is an owner with the same name and values.
    const V copy(four);
    EXPECT_EQ(copy.evalString(false), "channelWiseScalard0");
    GL::Program program;
    EXPECT_EQ(copy.setArguments(program, {}, ""), 1);
    EXPECT_EQ(argumentAs<Eigen::Vector4d>(program, "channelWiseScalard0"), Eigen::Vector4d(1, 2, 3, 4));
}

TEST(Glsl, TreeTextsAndImageLeaves)
{
    auto img = blank(1);
    Array<SharedImage> leaf(*img);
    // Clamping is built from two nodes: max with the lower bound inside, then min with the upper
    // bound outside. That order also fixes the numbering, with the lower bound as scalard0.
    auto clamped = leaf.clamp(0.5, 2.0);
    EXPECT_EQ(clamped.evalString(true), "min((max((image0), (scalard0))), (scalard1))");
    std::string variables;
    clamped.getVariableDefinitionList(variables, {}, "");
    // The fetched texel is divided by Map.x and then reduced by Map.y, which recovers the value v
    // from a texel holding (v + Map.y) * Map.x.
    EXPECT_EQ(variables, "    float image0 = (texture(image0Sampler, texCoord).x / image0Map.x - image0Map.y);\n");
    // Copies of image leaves are unnamed again.
    auto copy = clamped;
    // Constants keep their names in a copy but image leaves do not, so a copied tree needs its own
    // naming pass before its text can be used in a shader.
    EXPECT_EQ(copy.evalString(false), "min((max((uninitialized), (scalard0))), (scalard1))");

    auto rgb = blank(3);
    Array<SharedImage> a(*rgb), raw(*rgb, true);
    // Channel selection becomes a swizzle in the order asked for: channels 2 and 0 are z and x.
    EXPECT_EQ(a.channels({2, 0}).evalString(true), "(image0).zx");
    EXPECT_EQ(Scalar<float>(2).broadcast(3).evalString(true), "vec3(scalarf0)");
    EXPECT_EQ(channelSum(a).evalString(true), "(((image0).x)+((image0).y))+((image0).z)");
    // The inner ivec3 drops the fractions and the outer vec3 turns the result back into floats, so
    // the surrounding expression keeps working on float vectors.
    EXPECT_EQ(cast<int>(a).evalString(true), "vec3(ivec3(image0))");
    // Every leaf of a tree is its own copy and samples on its own.
    auto chosen = select(a > raw, a, 1.0);
    // The choice is made once per pixel from the x component of the comparison, not per channel.
    // The image a appears twice in the tree and therefore gets two names, image0 and image2, and
    // the constant is widened to vec3 to match the other branch.
    EXPECT_EQ(chosen.evalString(true),
              "((float((greaterThan((image0), (image1))).x) != 0.0) ? vec3(image2) : vec3(scalard0))");
    std::string uniforms;
    chosen.getUniformDefinitionList(uniforms, {}, "");
    EXPECT_EQ(uniforms, "uniform sampler3D image0Sampler;\nuniform vec2 image0Map;\n"
                        "uniform sampler3D image1Sampler;\n" // raw leaves need no value mapping
                        "uniform sampler3D image2Sampler;\nuniform vec2 image2Map;\nuniform float scalard0;\n");

    // Sampler state.
    EXPECT_FALSE(a.setMagFilter(MagFilter::Nearest));
    // The return value tells whether the filter changed: Nearest was already set, Linear is new.
    EXPECT_TRUE(a.setMagFilter(MagFilter::Linear));
    EXPECT_EQ(a.magFilter(), MagFilter::Linear);
    auto tree = a * 2.0;
    EXPECT_TRUE(tree.setWrap(Wrap::ClampToBorder));
    EXPECT_FALSE(tree.setWrap(Wrap::ClampToBorder));
}

TEST(Glsl, AssembledShadersAreValid)
{
    if (!haveValidator())
        GTEST_SKIP() << "glslangValidator is not installed";
    auto rgb = blank(3), other = blank(3);
    Array<SharedImage> a(*rgb), b(*other);
    auto coordinates = makeCoordinates(*rgb, CoordinateType::Texture);
    // The parts have 1, 2 and 1 channels, so together they fill the four components of fragColor.
    auto tree = combineChannels(channelSum(a - std::vector<double>{1, 2, 3}),
                                (a * 2.0 + b).clamp(0, 1).channels({0, 1}),
                                cast<int>(select(a > b, a, coordinates)).channels({2}));
    const std::string shader = internal::assembleFragmentShader(tree);
    std::string log;
    EXPECT_TRUE(validShader(shader, log)) << shader << "\n" << log;
    EXPECT_NE(shader.find("fragColor = vec4("), std::string::npos);

    GL::Program program(shader);
    // Six image leaves (a sampler and a value mapping each), the per-channel constant, three constants and
    // the coordinates' map and size.
    EXPECT_EQ(tree.setArguments(program, {}, ""), 18);
    EXPECT_EQ(program.textures().size(), 6u);
    // Numbering starts at 0, so the sixth sampler is image5Sampler.
    EXPECT_EQ(program.textures().back(), "image5Sampler");

    auto gray = blank(1);
    auto single = abs(Array<SharedImage>(*gray) / 3 + 1).min(0.25);
    // Assembles a one-channel tree with a name prefix, which must still give a shader that
    // compiles.
    EXPECT_TRUE(validShader(internal::assembleFragmentShader(single, "p_"), log)) << log;
}

TEST(Glsl, NoiseLeavesHashTheVoxelCounter)
{
    auto rgb = blank(3);
    SharedImageSet set;
    set.add(rgb);
    auto noise = makeNoise(set, NoiseType::Uniform, -2.f, 2.f, 42).toSharedLeaf(0);
    EXPECT_EQ(noise.glslName(), "uninitialized");
    // The two parameters are ordinary constant leaves below the noise leaf, so they are named,
    // declared and bound by the same passes as other constants.
    ASSERT_EQ(noise.children().size(), 2u);
    EXPECT_EQ(noise.children()[0], static_cast<const internal::GlExprInterface*>(&noise.param1()));

    // Three channels: one value per channel, counters base + 0 to 2.
    EXPECT_EQ(noise.evalString(true), "vec3((scalarf0 + (scalarf1 - scalarf0) * noise0Unit((noise0Base + 0u))), "
                                      "(scalarf0 + (scalarf1 - scalarf0) * noise0Unit((noise0Base + 1u))), "
                                      "(scalarf0 + (scalarf1 - scalarf0) * noise0Unit((noise0Base + 2u))))");
    std::string uniforms;
    noise.getUniformDefinitionList(uniforms, {}, "");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text begins with these declarations.
    EXPECT_EQ(uniforms.rfind("uniform float scalarf0;\nuniform float scalarf1;\nuniform int noise0SeedHash;\n"
                             "uniform vec3 noise0Strides;\nuniform vec3 noise0Size;\nuint noise0Hash(uint g)\n",
                             0),
              0u)
        << uniforms;
    EXPECT_NE(uniforms.find("2891336453u + g * 747796405u"), std::string::npos);
    std::string variables;
    noise.getVariableDefinitionList(variables, {}, "");
    EXPECT_NE(variables.find("uint noise0Base = noise0Voxel.x * uint(noise0Strides.x)"), std::string::npos);

    GL::Program program;
    // Two parameters, the seed hash, the strides and the size make five.
    EXPECT_EQ(noise.setArguments(program, {}, ""), 5);
    // The hash is bound as a signed int, so it is cast back to unsigned before it is compared with
    // the hash computed on the CPU.
    EXPECT_EQ(static_cast<std::uint32_t>(argumentAs<int>(program, "noise0SeedHash")), internal::pcgHash(42));
    // A voxel takes 4 counters although three channels use only three of them. A row of 4 voxels
    // therefore takes 16, and a slice of 3 rows takes 48.
    EXPECT_EQ(argumentAs<Eigen::Vector3d>(program, "noise0Strides"), Eigen::Vector3d(4, 16, 48));
    EXPECT_EQ(argumentAs<Eigen::Vector3d>(program, "noise0Size"), Eigen::Vector3d(4, 3, 2));
    EXPECT_EQ(argumentAs<float>(program, "scalarf0"), -2.f);

    // An unnamed leaf binds nothing.
    auto unnamed = makeNoise(set, NoiseType::Gaussian, 0, 1, 1).toSharedLeaf(0);
    GL::Program none;
    // The count is 0 even though the leaf has two parameters, because they are unnamed as well.
    EXPECT_EQ(unnamed.setArguments(none, {}, ""), 0);

    // The skip comes after the text and binding checks, so those run even without the validator.
    if (!haveValidator())
        GTEST_SKIP() << "glslangValidator is not installed";
    // The last entry is a bare number cast to the enum; it has to produce a valid shader too.
    for (NoiseType type : {NoiseType::Gaussian, NoiseType::Uniform, NoiseType::Shot, NoiseType(7)})
    {
        // Adding an image leaf puts the noise functions and a sampler into the same shader, so
        // clashes between their declarations would show up.
        auto tree = makeNoise(set, type, 1.f, 2.f, 3).toSharedLeaf(0) * 2.f + Array<SharedImage>(*rgb);
        std::string log;
        EXPECT_TRUE(validShader(internal::assembleFragmentShader(tree), log))
            << internal::assembleFragmentShader(tree) << "\n"
            << log;
    }
}
