// The distance transform and the mesh of a mask against references computed here: a brute-force nearest-voxel
// search, and the voxel faces of a cube.
#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/DistanceTransformAlgorithm.h>
#include <Ravelith/Algorithm/LabelToMeshAlgorithm.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <vector>

using namespace Ravelith;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

using Inside = std::function<bool(int, int, int)>;

/// A one-frame set of element type T, size n, holding `on` where inside(x, y, z), else `off`.
template <typename T>
std::unique_ptr<SharedImageSet> maskSet(const Eigen::Vector3i& n, const Inside& inside, T on = T(1), T off = T(0))
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(Utils::imageTypeId<T>(), n));
    auto* t = TypedImage<T>::cast(image->mem());
    for (int z = 0; z < n.z(); ++z)
        for (int y = 0; y < n.y(); ++y)
            for (int x = 0; x < n.x(); ++x)
                t->setValue(x, y, z, 0, inside(x, y, z) ? on : off);
    return std::make_unique<SharedImageSet>(image);
}

Inside randomMask(unsigned seed, double density)
{
    auto bits = std::make_shared<std::vector<bool>>();
    std::mt19937 rng(seed);
    std::bernoulli_distribution draw(density);
    for (int i = 0; i < 4096; ++i)
        bits->push_back(draw(rng));
    return [bits](int x, int y, int z) { return bool((*bits)[std::size_t((z * 16 + y) * 16 + x) % bits->size()]); };
}

/// Brute force: the distance from voxel p to the nearest voxel whose state is `wanted`; with `border`, voxels
/// beyond the image (along axes of extent above 1) count as outside the mask.
float nearest(const Eigen::Vector3i& n, const Inside& inside, const Eigen::Vector3i& p, bool wanted, bool border)
{
    double best = std::numeric_limits<double>::infinity();
    for (int z = 0; z < n.z(); ++z)
        for (int y = 0; y < n.y(); ++y)
            for (int x = 0; x < n.x(); ++x)
                if (inside(x, y, z) == wanted)
                    best = std::min(best, (Eigen::Vector3d(x, y, z) - p.cast<double>()).norm());
    if (border && !wanted)
        for (int a = 0; a < 3; ++a)
            if (n[a] > 1)
                best = std::min(best, double(std::min(p[a] + 1, n[a] - p[a])));
    return float(best);
}

/// The transform's output for one frame, read back in scan order.
std::vector<float> distances(SharedImageSet& input, const Properties& properties)
{
    auto out = AlgorithmUtils::execute<DistanceTransformAlgorithm>(DataList{&input}, properties);
    EXPECT_TRUE(out.has_value());
    if (!out)
        return {};
    auto set = out->extractFirstImage();
    EXPECT_TRUE(set && set->size() == 1);
    const SharedImage& image = *set->get(0);
    EXPECT_EQ(image.descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(image.descriptor().channels(), 1);
    const float* p = TypedImage<float>::cast(set->mem(0))->pointer();
    return std::vector<float>(p, p + image.descriptor().numPixels());
}

/// The outer, inner and signed maps of one mask.
struct ThreeMaps
{
    std::vector<float> outer, inner, signedMap;
};

ThreeMaps threeMaps(SharedImageSet& input)
{
    Properties outer, inner, signedMode;
    inner.setParam("innerDistance", 1);
    signedMode.setParam("distanceMode", 3);
    ThreeMaps maps{distances(input, outer), distances(input, inner), distances(input, signedMode)};
    EXPECT_EQ(maps.signedMap.size(), std::size_t(input.get(0)->descriptor().numPixels()));
    return maps;
}

void expectNear(float actual, float expected, const std::string& where)
{
    if (std::isinf(expected))
        EXPECT_EQ(actual, expected) << where;
    else
        EXPECT_NEAR(actual, expected, 1e-4f) << where;
}

/// Checks the outer, inner and signed maps of the mask `inside` (n voxels) voxel by voxel against `distance`, which
/// gives for a voxel outside the mask the distance to the nearest mask voxel, and for one inside it the distance to
/// the nearest voxel outside (or beyond the border). Reports the first voxel that is off: one voxel tells, half a
/// million reports would not.
void expectMapsMatch(const Eigen::Vector3i& n, const Inside& inside, const std::string& label,
                     const std::function<float(const Eigen::Vector3i& p, bool in)>& distance)
{
    auto set = maskSet<uint8_t>(n, inside);
    const ThreeMaps maps = threeMaps(*set);
    ASSERT_EQ(maps.signedMap.size(), std::size_t(n.prod()));
    const auto close = [](float a, float b) { return a == b || std::abs(a - b) <= 1e-4f; };
    for (int z = 0, i = 0; z < n.z(); ++z)
        for (int y = 0; y < n.y(); ++y)
            for (int x = 0; x < n.x(); ++x, ++i)
            {
                const Eigen::Vector3i p(x, y, z);
                const bool in = inside(x, y, z);
                const float d = distance(p, in);
                const float outer = in ? 0.0f : d, inner = in ? d : 0.0f, signedValue = in ? 0.5f - d : d - 0.5f;
                const std::size_t at = std::size_t(i);
                if (close(maps.outer[at], outer) && close(maps.inner[at], inner) &&
                    close(maps.signedMap[at], signedValue))
                    continue;
                const std::string where = label + " at " + ::testing::PrintToString(p.transpose());
                expectNear(maps.outer[at], outer, "outer " + where);
                expectNear(maps.inner[at], inner, "inner " + where);
                expectNear(maps.signedMap[at], signedValue, "signed " + where);
                return;
            }
}

} // namespace

TEST(DistanceTransform, CreatedOnOneImageSet)
{
    auto a = maskSet<uint8_t>({3, 3, 3}, [](int, int, int) { return true; });
    auto b = maskSet<uint8_t>({3, 3, 3}, [](int, int, int) { return true; });
    PointCloud cloud;
    Algorithm* created = nullptr;
    EXPECT_FALSE(DistanceTransformAlgorithm::createCompatible(DataList{}, &created));
    EXPECT_FALSE(DistanceTransformAlgorithm::createCompatible(DataList{a.get(), b.get()}, &created));
    EXPECT_FALSE(DistanceTransformAlgorithm::createCompatible(DataList{&cloud}, &created));
    EXPECT_EQ(created, nullptr);
    EXPECT_TRUE(DistanceTransformAlgorithm::createCompatible(DataList{a.get()}, nullptr));
    ASSERT_TRUE(DistanceTransformAlgorithm::createCompatible(DataList{a.get()}, &created));
    std::unique_ptr<Algorithm> algorithm(created);
    EXPECT_EQ(static_cast<DistanceTransformAlgorithm&>(*algorithm).input(), a.get());
}

TEST(DistanceTransform, EveryModeMatchesABruteForceSearch)
{
    struct Case
    {
        Eigen::Vector3i n;
        unsigned seed;
        double density;
        Eigen::Vector3i low = Eigen::Vector3i::Zero();  ///< mask voxels lie at least this far from the start
        Eigen::Vector3i high = Eigen::Vector3i::Zero(); ///< and this far from the end of each axis
    };
    const Case cases[] = {
        {{7, 6, 5}, 1, 0.1},
        {{9, 8, 7}, 2, 0.5},
        {{6, 7, 8}, 3, 0.9},  // volumes, sparse to dense
        {{11, 9, 1}, 4, 0.2}, // a 2-D image: no border along z
        {{13, 1, 1}, 5, 0.3}, // one row
        {{5, 4, 3}, 6, 0.0},
        {{5, 4, 3}, 7, 1.0}, // no mask voxel; all mask voxels
        // Masks within a part of the image, away from its border or touching it on some sides.
        {{14, 12, 11}, 8, 0.6, {3, 2, 4}, {2, 5, 1}},
        {{13, 12, 1}, 9, 0.7, {0, 4, 0}, {6, 0, 0}},
        {{12, 13, 10}, 10, 0.05, {4, 4, 4}, {4, 4, 4}},
        {{9, 8, 7}, 11, 0.5, {0, 0, 3}, {0, 0, 3}},   // one plane of a volume
        {{9, 8, 7}, 12, 0.9, {2, 3, 1}, {0, 4, 0}},   // one row of each plane
        {{40, 5, 4}, 13, 0.6, {20, 1, 1}, {3, 1, 1}}, // far along rows of several columns of the passes,
        {{40, 5, 9}, 14, 0.6, {20, 1, 1}, {3, 1, 1}}, // with few slices and with many
    };
    for (const Case& c : cases)
    {
        const Inside random = randomMask(c.seed, c.density);
        const Inside inside = [&c, random](int x, int y, int z) {
            const Eigen::Vector3i p(x, y, z);
            return (p.array() >= c.low.array()).all() && (p.array() < (c.n - c.high).array()).all() && random(x, y, z);
        };
        // From outside, the nearest mask voxel; from inside, the nearest voxel outside or beyond the border.
        expectMapsMatch(c.n, inside, ::testing::PrintToString(c.n.transpose()) + " seed " + std::to_string(c.seed),
                        [&](const Eigen::Vector3i& p, bool in) { return nearest(c.n, inside, p, !in, in); });
    }
}

TEST(DistanceTransform, LargeBoxesWithHolesMatchTheirDistances)
{
    // Distances far longer than the random masks above have, where each pass weighs its ways of working a block
    // differently from column to column. A box [lo, hi] with a few holes well inside it: inside, the nearest
    // voxel outside is across the nearest face (or beyond the image there) or a hole; outside the box, the
    // nearest mask voxel is the nearest point of its faces, which the holes leave whole; a hole touches the mask.
    struct Case
    {
        Eigen::Vector3i n, lo, hi;
    };
    const Case cases[] = {
        {{240, 236, 9}, {5, 3, 0}, {234, 232, 8}},  // slice by slice, through every face along z
        {{150, 140, 1}, {0, 10, 0}, {149, 129, 0}}, // a 2-D image: whole rows, no border along z
    };
    for (const Case& c : cases)
    {
        std::mt19937 rng(unsigned(c.n.x()));
        std::vector<Eigen::Vector3i> holes;
        for (int i = 0; i < 12; ++i)
        {
            Eigen::Vector3i h;
            for (int a = 0; a < 3; ++a)
                h[a] = c.n[a] == 1 ? 0 : std::uniform_int_distribution<int>(c.lo[a] + 2, c.hi[a] - 2)(rng);
            holes.push_back(h);
        }
        const auto inBox = [&c](const Eigen::Vector3i& p) {
            return (p.array() >= c.lo.array()).all() && (p.array() <= c.hi.array()).all();
        };
        const auto hole = [&holes](const Eigen::Vector3i& p) {
            return std::find(holes.begin(), holes.end(), p) != holes.end();
        };
        const Inside inside = [&](int x, int y, int z) { return inBox({x, y, z}) && !hole({x, y, z}); };
        expectMapsMatch(c.n, inside, ::testing::PrintToString(c.n.transpose()), [&](const Eigen::Vector3i& p, bool in) {
            if (in)
            {
                double best = std::numeric_limits<double>::infinity();
                for (int a = 0; a < 3; ++a)
                    if (c.n[a] > 1)
                        best = std::min(best, double(std::min(p[a] - c.lo[a], c.hi[a] - p[a]) + 1));
                for (const Eigen::Vector3i& h : holes)
                    best = std::min(best, (h - p).cast<double>().norm());
                return float(best);
            }
            if (!inBox(p))
                return float((c.lo - p).cwiseMax(p - c.hi).cwiseMax(0).cast<double>().norm());
            // A hole: the mask around it.
            return nearest(
                c.n,
                [&](int u, int v, int w) {
                    return std::abs(u - p.x()) <= 2 && std::abs(v - p.y()) <= 2 && std::abs(w - p.z()) <= 2 &&
                           inside(u, v, w);
                },
                p, true, false);
        });
    }
}

TEST(DistanceTransform, ReadsRealValuesOfAnyPixelType)
{
    // Inside: a value other than 0 after shift and scale. Stored 5 with shift 5 is real 0, so outside.
    const Eigen::Vector3i n(6, 5, 4);
    const Inside inside = randomMask(11, 0.4);
    auto reference = maskSet<uint8_t>(n, inside);
    auto shifted = maskSet<int16_t>(n, inside, int16_t(-3), int16_t(5));
    shifted->get(0)->setShiftScale(5, 1);
    auto floats = maskSet<float>(n, inside, 0.25f, 0.0f);
    auto bytes = maskSet<uint8_t>(n, inside, uint8_t(200)); // bytes are read as they are: any value but 0 is inside
    Properties signedMode, inner;
    signedMode.setParam("distanceMode", 3);
    inner.setParam("innerDistance", 1);
    const auto expected = distances(*reference, signedMode);
    EXPECT_EQ(distances(*shifted, signedMode), expected);
    EXPECT_EQ(distances(*floats, signedMode), expected);
    EXPECT_EQ(distances(*bytes, signedMode), expected);
    EXPECT_EQ(distances(*bytes, inner), distances(*reference, inner));
    EXPECT_EQ(distances(*bytes, Properties()), distances(*reference, Properties()));
}

TEST(DistanceTransform, SignedValuesCrossZeroOnTheBoundaryAndCountVoxels)
{
    // A slab x < 5 across a long image: outside, voxel x lies x - 4.5 voxels from the face at 4.5; a plane k
    // voxels beyond the face (between two voxel centres) interpolates to k.
    const Eigen::Vector3i n(20, 3, 3);
    auto set = maskSet<uint8_t>(n, [](int x, int, int) { return x < 5; });
    Properties signedMode;
    signedMode.setParam("distanceMode", 3);
    const auto map = distances(*set, signedMode);
    for (int x = 5; x < 20; ++x)
        EXPECT_FLOAT_EQ(map[std::size_t(20 * 4 + x)], float(x) - 4.5f) << x; // row y = 1, z = 1
    for (int k = 0; k < 14; ++k)
        EXPECT_FLOAT_EQ(0.5f * (map[std::size_t(20 * 4 + 4 + k)] + map[std::size_t(20 * 4 + 5 + k)]), float(k));
    // Inside the border counts as outside: the middle row is 2 voxels from the outside along y and z.
    EXPECT_FLOAT_EQ(map[std::size_t(20 * 4 + 2)], -1.5f);
}

TEST(DistanceTransform, KeepsTheGridOfEveryFrame)
{
    auto set = maskSet<uint8_t>({5, 4, 3}, [](int x, int, int) { return x == 2; });
    auto second = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, 5, 4, 3));
    TypedImage<uint8_t>::cast(second->mem())->fill(0);
    set->add(second);
    set->get(0)->setSpacing({0.5, 2.0, 3.0});
    Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
    placement.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    placement.topRightCorner<3, 1>() = Eigen::Vector3d(4, -2, 7);
    set->setMatrixToWorld(0, placement);

    DistanceTransformAlgorithm algorithm(set.get());
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);
    auto out = algorithm.takeOutput().extractFirstImage();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2);
    const ImageDescriptor& d = out->get(0)->descriptor();
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(5, 4, 3));
    EXPECT_EQ(d.spacing(), Eigen::Vector3d(0.5, 2.0, 3.0));
    EXPECT_TRUE(out->matrixToWorld(0).isApprox(placement));
    // Voxel units whatever the spacing; the empty second frame is infinitely far from any mask voxel.
    EXPECT_EQ(TypedImage<float>::cast(out->mem(0))->pointer()[0], 2.0f);
    EXPECT_EQ(TypedImage<float>::cast(out->mem(1))->pointer()[0], inf);
    EXPECT_TRUE(algorithm.takeOutput().release().empty()); // handed over once
}

TEST(DistanceTransform, RefusesWhatItCannotMeasure)
{
    auto twoChannels =
        std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, 4, 4, 4, 2)));
    SharedImageSet empty;
    auto fine = maskSet<uint8_t>({4, 4, 4}, [](int x, int, int) { return x == 1; });
    DistanceTransformAlgorithm algorithm;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
    algorithm.setInput(&empty);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
    algorithm.setInput(twoChannels.get());
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Unsupported);
    algorithm.setInput(fine.get());
    for (int mode : {1, 2, 4, -1})
    {
        algorithm.p_distanceMode = mode;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), Algorithm::Unsupported) << mode;
        EXPECT_TRUE(algorithm.takeOutput().release().empty());
    }
}

namespace {

/// The mesh of the only frame of the set.
std::unique_ptr<Mesh> meshOf(SharedImageSet& set)
{
    LabelToMeshAlgorithm algorithm(&set);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    auto out = algorithm.takeOutput();
    auto mesh = out.extractFirst<Mesh>();
    EXPECT_TRUE(out.release().empty());
    return mesh;
}

} // namespace

TEST(LabelToMesh, CoversTheFacesOfACubeInWorldSpace)
{
    struct Case
    {
        const char* name;
        Eigen::Matrix4d toWorld;
        Eigen::Vector3d spacing;
    };
    Eigen::Matrix4d turned = Eigen::Matrix4d::Identity();
    turned.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -1, 2).normalized()).toRotationMatrix();
    turned.topRightCorner<3, 1>() = Eigen::Vector3d(10, 20, -5);
    Eigen::Matrix4d mirrored = turned;
    mirrored.col(1) *= -1;
    const Case cases[] = {
        {"identity", Eigen::Matrix4d::Identity(), {1, 1, 1}},
        {"turned", turned, {0.5, 1.5, 2.0}},
        {"mirrored", mirrored, {1, 2, 1}},
    };
    const int k = 3;
    const Eigen::Vector3i lo(2, 1, 3), n(8, 7, 9);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto set = maskSet<uint8_t>(n, [&](int x, int y, int z) {
            return x >= lo.x() && x < lo.x() + k && y >= lo.y() && y < lo.y() + k && z >= lo.z() && z < lo.z() + k;
        });
        set->get(0)->setSpacing(c.spacing);
        set->setMatrixToWorld(0, c.toWorld);
        auto mesh = meshOf(*set);
        ASSERT_TRUE(mesh);
        // 6 k² voxel faces of two triangles; the corners on the cube's surface, each once.
        ASSERT_EQ(mesh->numberOfFaces(), 12 * k * k);
        EXPECT_EQ(mesh->numberOfVertices(), (k + 1) * (k + 1) * (k + 1) - (k - 1) * (k - 1) * (k - 1));

        const SharedImage& frame = *set->get(0);
        std::set<std::tuple<int, int, int>> corners;
        const Eigen::Vector3d cubeLo = lo.cast<double>().array() - 0.5, cubeHi = cubeLo.array() + k;
        for (int v = 0; v < mesh->numberOfVertices(); ++v)
        {
            const Eigen::Vector3d p = frame.worldToPixel(mesh->vertex(v));
            const Eigen::Vector3d rounded = (p.array() - 0.5).round() + 0.5;
            ASSERT_TRUE(p.isApprox(rounded, 1e-9)) << "not on a voxel corner: " << p.transpose();
            EXPECT_TRUE((p.array() >= cubeLo.array() - 1e-9).all() && (p.array() <= cubeHi.array() + 1e-9).all());
            const bool onSurface = ((p - cubeLo).array().abs() < 1e-9).any() ||
                                   ((p - cubeHi).array().abs() < 1e-9).any();
            EXPECT_TRUE(onSurface) << p.transpose();
            corners.insert({int(std::floor(p.x())), int(std::floor(p.y())), int(std::floor(p.z()))});
        }
        EXPECT_EQ(corners.size(), std::size_t(mesh->numberOfVertices()));

        // Each triangle is half a voxel face, its normal pointing away from the cube's centre.
        const Eigen::Vector3d centre = frame.pixelToWorld((cubeLo + cubeHi) / 2);
        const Eigen::Vector3d s = c.spacing;
        const double faceAreas[3] = {s.y() * s.z(), s.z() * s.x(), s.x() * s.y()};
        for (int f = 0; f < mesh->numberOfFaces(); ++f)
        {
            const auto& t = mesh->faceVertices(f);
            const Eigen::Vector3d a = mesh->vertex(t[0]), b = mesh->vertex(t[1]), d = mesh->vertex(t[2]);
            const Eigen::Vector3d normal = (b - a).cross(d - a);
            EXPECT_GT(normal.dot((a + b + d) / 3 - centre), 0) << "face " << f;
            const double area = normal.norm() / 2;
            EXPECT_TRUE(std::abs(area - faceAreas[0] / 2) < 1e-9 || std::abs(area - faceAreas[1] / 2) < 1e-9 ||
                        std::abs(area - faceAreas[2] / 2) < 1e-9)
                << area;
        }
    }
}

TEST(LabelToMesh, TheImageBorderBoundsTheMask)
{
    // A mask filling its image, and a mask of two voxels touching at an edge: the edge's corners are shared.
    auto full = maskSet<int16_t>(
        {3, 2, 2}, [](int, int, int) { return true; }, int16_t(7));
    auto mesh = meshOf(*full);
    EXPECT_EQ(mesh->numberOfFaces(), 2 * 2 * (3 * 2 + 2 * 2 + 3 * 2));
    EXPECT_EQ(mesh->numberOfVertices(), 4 * 3 * 3 - 2 * 1 * 1);

    auto edge = maskSet<uint8_t>({4, 4, 4}, [](int x, int y, int z) {
        return z == 1 && ((x == 1 && y == 1) || (x == 2 && y == 2));
    });
    mesh = meshOf(*edge);
    EXPECT_EQ(mesh->numberOfFaces(), 2 * 12);
    EXPECT_EQ(mesh->numberOfVertices(), 16 - 2);
}

TEST(LabelToMesh, EmptyMasksSeveralFramesAndRefusals)
{
    auto set = maskSet<uint8_t>({4, 3, 2}, [](int, int, int) { return false; });
    set->add(maskSet<uint8_t>({4, 3, 2}, [](int x, int y, int z) { return x == 0 && y == 0 && z == 0; })->getShared(0));
    LabelToMeshAlgorithm algorithm(set.get());
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);
    auto out = algorithm.takeOutput();
    auto meshes = out.release();
    ASSERT_EQ(meshes.size(), 2u);
    const auto& empty = dynamic_cast<const Mesh&>(*meshes[0]);
    const auto& one = dynamic_cast<const Mesh&>(*meshes[1]);
    EXPECT_EQ(empty.numberOfVertices(), 0);
    EXPECT_EQ(empty.numberOfFaces(), 0);
    EXPECT_EQ(one.numberOfVertices(), 8);
    EXPECT_EQ(one.numberOfFaces(), 12);
    EXPECT_TRUE(algorithm.takeOutput().release().empty());

    Algorithm* created = nullptr;
    EXPECT_FALSE(LabelToMeshAlgorithm::createCompatible(DataList{set.get(), set.get()}, &created));
    ASSERT_TRUE(LabelToMeshAlgorithm::createCompatible(DataList{set.get()}, &created));
    delete created;
    auto twoChannels =
        std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, 4, 4, 4, 2)));
    algorithm.setInput(twoChannels.get());
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Unsupported);
    algorithm.setInput(nullptr);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
    EXPECT_TRUE(algorithm.takeOutput().release().empty());
}
