// The surface-distance metric on label maps whose distances are known or computed here by brute force.
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/metrics/MetricHelpers.h>
#include <RavelithML/metrics/Metrics.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Algorithm/DistanceTransformAlgorithm.h>
#include <Ravelith/Algorithm/LabelToMeshAlgorithm.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Data/Mesh.h>

#include "MetricTestUtils.h"
#include "support/SegAlgorithms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

using namespace MetricTest;

namespace {

using Results = SurfaceDistancesMetric::Results;
/// The label of voxel (x, y, z).
using Shape = std::function<int(int, int, int)>;

// Builds a one-frame label map by asking the shape for a value at voxel coordinates. The fourth
// index of the generator is ignored, and the int result is narrowed to eight bits, so shapes have
// to stay within 0 to 255.
std::shared_ptr<SharedImageSet> shapeMap(const Eigen::Vector3i& n, const Shape& shape)
{
    return labelSet({frameOf<uint8_t>(n.x(), n.y(), n.z(), [&](int x, int y, int z, int) { return shape(x, y, z); })});
}

// The radius is inclusive and measured to voxel centres: with centre (16, 16, 16) and radius 6,
// voxel (22, 16, 16) belongs to the ball and (23, 16, 16) does not.
Shape ball(const Eigen::Vector3d& centre, double radius, int label = 1)
{
    // Captures by value, because the returned closure outlives the arguments of this call.
    return [=](int x, int y, int z) { return (Eigen::Vector3d(x, y, z) - centre).norm() <= radius ? label : 0; };
}

// Both corners belong to the box: {5, 5, 5} to {14, 14, 14} is ten voxels long per axis, and its
// surface runs from 4.5 to 14.5 in pixel coordinates.
Shape box(const Eigen::Vector3i& lo, const Eigen::Vector3i& hi, int label = 1)
{
    return [=](int x, int y, int z) {
        const Eigen::Vector3i p(x, y, z);
        return (p.array() >= lo.array()).all() && (p.array() <= hi.array()).all() ? label : 0;
    };
}

/// A union of a few random balls inside [2, n - 3] on every axis.
Shape blob(unsigned seed, const Eigen::Vector3i& n)
{
    // The random draws happen here, once, and not in the returned closure. A seed therefore fixes
    // the blob, and a voxel gets the same answer however often and in whatever order it is asked.
    std::mt19937 rng(seed);
    std::vector<std::pair<Eigen::Vector3d, double>> balls;
    for (int i = 0; i < 3; ++i)
    {
        const double r = std::uniform_real_distribution<double>(1.2, 2.8)(rng);
        Eigen::Vector3d c;
        // The centre keeps the radius plus two voxels from the borders. The range needs n[a] >= 5
        // + 2r, which is 10.6 for the largest radius, so a frame shorter than 11 voxels along an
        // axis could give the distribution a reversed range.
        for (int a = 0; a < 3; ++a)
            c[a] = std::uniform_real_distribution<double>(2 + r, n[a] - 3 - r)(rng);
        balls.emplace_back(c, r);
    }
    return [=](int x, int y, int z) {
        for (const auto& [c, r] : balls)
            if ((Eigen::Vector3d(x, y, z) - c).norm() <= r)
                return 1;
        return 0;
    };
}

// Picks one label's results out of a single-frame answer. A missing label makes at() throw, which
// fails the test. The return is by value because callers pass temporaries, into which a reference
// would dangle.
Results only(const std::vector<std::map<int, Results>>& frames, int label)
{
    EXPECT_EQ(frames.size(), 1u);
    return frames.at(0).at(label);
}

/// The mesh that the metric measures for one label of frame 0 (its mask cut with the margin).
std::unique_ptr<Mesh> meshOfLabel(const SharedImageSet& map, int label, std::optional<int> margin = std::nullopt)
{
    // An empty margin keeps the whole frame, while a number crops the mask to the label's box plus
    // that many voxels. Callers pass the margin the metric under test uses, so that vertex i here
    // is the vertex behind errors[i].
    auto mask = extractBinaryMaskFromLabelMap(map, 0, static_cast<unsigned char>(label), margin);
    // The algorithm gets a bare pointer, so the mask has to stay alive until compute() has run.
    LabelToMeshAlgorithm algorithm(mask.get());
    algorithm.compute();
    return algorithm.takeOutput().extractFirst<Mesh>();
}

/// The vertices of the mesh in pixel coordinates of frame 0 of the map.
std::vector<Eigen::Vector3d> pixelVertices(const Mesh& mesh, const SharedImageSet& map)
{
    // Keeps the vertex order of the mesh, on which the comparisons by index rest. Going through
    // world coordinates puts the vertices of a cropped mask into the pixel grid of the full map as
    // well.
    std::vector<Eigen::Vector3d> out;
    for (int v = 0; v < mesh.numberOfVertices(); ++v)
        out.push_back(map.get(0)->worldToPixel(mesh.vertex(v)));
    return out;
}

// Finds a vertex by position, with a tolerance because the coordinates have been through a
// world-to-pixel conversion. If nothing matches, the test is marked as failed and 0 is returned,
// so the caller can go on indexing a non-empty list.
int indexOf(const std::vector<Eigen::Vector3d>& vertices, const Eigen::Vector3d& p)
{
    for (std::size_t i = 0; i < vertices.size(); ++i)
        if ((vertices[i] - p).norm() < 1e-9)
            return int(i);
    ADD_FAILURE() << "no vertex at " << p.transpose();
    return 0;
}

class SurfaceDistances : public ::testing::Test
{
protected:
    // Held as a member so that the segmentation plug-in is there for the whole of a test, since
    // making the meshes depends on it. The test that needs the plug-in absent is a plain TEST
    // without this fixture.
    TestSupport::SegPluginGuard seg;
};

} // namespace

TEST_F(SurfaceDistances, ConcentricSpheresLieFourVoxelsApart)
{
    const Eigen::Vector3i n(33, 33, 33);
    const Eigen::Vector3d c(16, 16, 16);
    auto large = shapeMap(n, ball(c, 10)), small = shapeMap(n, ball(c, 6));
    SurfaceDistancesMetric metric;
    // Distances are positive outside the target and negative inside. The default metric measures
    // both ways and flips the sign of the way back: the large sphere lies at +4 from the small
    // one, the small at -4 from the large, and (4 - (-4)) / 2 = 4.
    const Results outward = only(metric.computeDistances(*large, *small), 1);
    EXPECT_NEAR(outward.errorAbsAvg, 4, 0.5);
    EXPECT_NEAR(outward.errorMax, 4, 1);
    EXPECT_NEAR(outward.errorAvg, 4, 0.5);
    // With the roles swapped the signed average turns to (-4 - 4) / 2 = -4, while the absolute
    // average stays at 4.
    const Results inward = only(metric.computeDistances(*small, *large), 1);
    EXPECT_NEAR(inward.errorAbsAvg, 4, 0.5);
    EXPECT_NEAR(inward.errorAvg, -4, 0.5);
}

TEST_F(SurfaceDistances, CubesShiftedAlongXLieThreeVoxelsApart)
{
    const Eigen::Vector3i n(24, 20, 20);
    auto a = shapeMap(n, box({5, 5, 5}, {14, 14, 14})), b = shapeMap(n, box({8, 5, 5}, {17, 14, 14}));
    // Along x the surfaces run from 4.5 to 14.5 and from 7.5 to 17.5, so the end faces lie 3
    // apart. The maximum is the value to check here: the sides along y and z largely coincide and
    // would pull an average well below 3.
    EXPECT_NEAR(only(SurfaceDistancesMetric().computeDistances(*a, *b), 1).errorMax, 3, 0.5);
}

TEST_F(SurfaceDistances, BlobsAgainstTheNearestBoundaryFace)
{
    const Eigen::Vector3i n(14, 13, 12);
    for (unsigned seed : {1u, 2u, 3u, 4u})
    {
        SCOPED_TRACE(seed);
        const Shape inP = blob(seed, n), inT = blob(seed + 100, n);
        auto prediction = shapeMap(n, inP), target = shapeMap(n, inT);
        // The arguments are the symmetric flag and the crop margin. False measures just the
        // prediction's surface against the target, and -1 stands for no cropping, which matches
        // the uncropped mesh taken from meshOfLabel below.
        const Results r = only(SurfaceDistancesMetric(false, -1).computeDistances(*prediction, *target), 1);

        // The target's boundary faces: the voxel and the side whose neighbour (or the border) is outside.
        auto t = [&](int x, int y, int z) {
            // The bounds come first, so a position beyond the frame counts as outside the target
            // and a voxel on the border gets a face there.
            return x >= 0 && y >= 0 && z >= 0 && x < n.x() && y < n.y() && z < n.z() && inT(x, y, z) == 1;
        };
        // A face is a unit square, so its centre and the axis it is perpendicular to describe it
        // completely.
        std::vector<std::pair<Eigen::Vector3d, int>> faces;
        for (int z = 0; z < n.z(); ++z)
            for (int y = 0; y < n.y(); ++y)
                for (int x = 0; x < n.x(); ++x)
                    for (int a = 0; a < 3 && t(x, y, z); ++a)
                        for (int s : {-1, 1})
                        {
                            Eigen::Vector3i q(x, y, z);
                            q[a] += s;
                            if (!t(q.x(), q.y(), q.z()))
                            {
                                Eigen::Vector3d centre(x, y, z);
                                // Half a voxel towards the outside neighbour: for voxel (5, 5, 5)
                                // with (6, 5, 5) outside, a = 0 and s = 1 give the centre (5.5, 5,
                                // 5).
                                centre[a] += 0.5 * s;
                                faces.emplace_back(centre, a);
                            }
                        }
        auto faceDistance = [&](const Eigen::Vector3d& p) {
            double best = std::numeric_limits<double>::infinity();
            for (const auto& [centre, axis] : faces)
            {
                // Distance from a point to a unit square: the offset along the face's axis counts
                // in full, the other two only beyond the half width of 0.5. For p = (7.5, 6.5,
                // 5.5) and a face at (5.5, 5, 5) on axis 0, the offsets (2, 1.5, 0.5) shrink to
                // (2, 1, 0), a distance of about 2.24.
                Eigen::Vector3d d = (p - centre).cwiseAbs();
                for (int a = 0; a < 3; ++a)
                    if (a != axis)
                        d[a] = std::max(0.0, d[a] - 0.5);
                best = std::min(best, d.norm());
            }
            return best;
        };

        const auto vertices = pixelVertices(*meshOfLabel(*prediction, 1), *prediction);
        // The loop below pairs errors[v] with vertices[v], so a difference in count has to end the
        // test before anything is indexed.
        ASSERT_EQ(r.errors.size(), vertices.size());
        ASSERT_FALSE(vertices.empty());
        double sumOfDifferences = 0;
        for (std::size_t v = 0; v < vertices.size(); ++v)
        {
            // A vertex off the target's surface has all eight voxels around it on one side.
            const Eigen::Vector3d& p = vertices[v];
            // Vertices lie at half coordinates, so floor picks one of the eight surrounding
            // voxels. Where those disagree, the vertex touches a boundary face, the distance is 0
            // and the choice of sign has no effect.
            const bool inside = t(int(std::floor(p.x())), int(std::floor(p.y())), int(std::floor(p.z())));
            const double reference = inside ? -faceDistance(p) : faceDistance(p);
            EXPECT_NEAR(r.errors[v], reference, 1.0) << p.transpose();
            sumOfDifferences += std::abs(r.errors[v] - reference);
        }
        // Limits the mean deviation as well as the single ones: an error of 0.8 at each vertex
        // would pass the check in the loop but fail here.
        EXPECT_LT(sumOfDifferences / double(vertices.size()), 0.5);
    }
}

TEST_F(SurfaceDistances, IdenticalMapsMeasureZeroOnFlatFaces)
{
    const Eigen::Vector3i n(13, 12, 11);
    auto map = shapeMap(n, blob(7, n));
    // Both directions measure the same surface against the same map, so the two averages are equal
    // and their difference cancels to exactly 0. The absolute averages are added and halved, which
    // gives back the one-way value.
    const Results both = only(SurfaceDistancesMetric(true, -1).computeDistances(*map, *map), 1);
    const Results one = only(SurfaceDistancesMetric(false, -1).computeDistances(*map, *map), 1);
    EXPECT_EQ(both.errorAvg, 0.0);
    EXPECT_EQ(both.errorAbsAvg, one.errorAbsAvg);
    EXPECT_EQ(both.errors.size(), 2 * one.errors.size());

    // Inside a flat face the eight voxels around the vertex split in two halves across one plane.
    auto in = [&](int x, int y, int z) {
        // Reads the stored voxels with x running fastest, then y, then z: in this 13 x 12 x 11
        // frame, voxel (1, 2, 3) has the index (3 * 12 + 2) * 13 + 1 = 495.
        return x >= 0 && y >= 0 && z >= 0 && x < n.x() && y < n.y() && z < n.z() &&
               map->mem(0)->valueAsDouble(std::size_t((z * n.y() + y) * n.x() + x)) == 1;
    };
    const auto vertices = pixelVertices(*meshOfLabel(*map, 1), *map);
    ASSERT_EQ(vertices.size(), one.errors.size());
    int flat = 0;
    for (std::size_t v = 0; v < vertices.size(); ++v)
    {
        // A vertex at (5.5, 3.5, 2.5) has the voxels 5 and 6, 3 and 4, 2 and 3 around it, so the
        // lowest is (5, 3, 2). Rounding removes what the coordinate conversion left over, which a
        // plain cast could turn into a voxel too low.
        const Eigen::Vector3i lo = (vertices[v].array() - 0.5).round().cast<int>(); // the lowest of the eight
        for (int a = 0; a < 3; ++a)
        {
            const bool low = in(lo.x(), lo.y(), lo.z());
            bool split = true;
            for (int i = 0; i < 8; ++i)
            {
                // The three low bits of i are the steps along x, y and z: i = 5 is the offset (1,
                // 0, 1).
                const Eigen::Vector3i offset(i & 1, (i >> 1) & 1, (i >> 2) & 1);
                const Eigen::Vector3i q = lo + offset;
                // Holds as long as the four voxels on the low side of axis a equal the lowest one
                // and the four on the high side are its opposite.
                split = split && in(q.x(), q.y(), q.z()) == (offset[a] == 0 ? low : !low);
            }
            if (split)
            {
                // Counted at most once per vertex, because eight voxels that split across one axis
                // cannot split across another.
                ++flat;
                EXPECT_EQ(one.errors[v], 0.0) << vertices[v].transpose();
            }
        }
    }
    // Without this, a blob that has no flat spots would pass although the exact check above had
    // not run.
    EXPECT_GT(flat, 10);
}

TEST_F(SurfaceDistances, VerticesBeyondTheCroppedMapAddHowFarTheyLie)
{
    // With margin 0 the target's map covers its cube [10, 12]³ alone; the prediction reaches 2.5 voxels beyond its
    // last x voxel and 1.5 voxels before its first y voxel. Near those edges the cube reads -0.5 (one voxel from
    // the map's border, which counts as outside).
    const Eigen::Vector3i n(20, 20, 20);
    auto target = shapeMap(n, box({10, 10, 10}, {12, 12, 12}));
    auto prediction = shapeMap(n, box({10, 9, 10}, {14, 12, 12}));
    SurfaceDistancesMetric metric(false, 0);
    const Results r = only(metric.computeDistances(*prediction, *target), 1);
    // Margin 0 as in the metric, so that the mesh comes from the same cropped mask and its
    // vertices match the errors one to one.
    const auto vertices = pixelVertices(*meshOfLabel(*prediction, 1, 0), *prediction);
    ASSERT_EQ(r.errors.size(), vertices.size());
    // In y and z this vertex lies within the cube's voxel range, so just the x overshoot of 14.5 -
    // 12 = 2.5 is added to the -0.5 read at the edge.
    EXPECT_DOUBLE_EQ(r.errors[std::size_t(indexOf(vertices, {14.5, 10.5, 11.5}))], 2.5 - 0.5);
    EXPECT_DOUBLE_EQ(r.errors[std::size_t(indexOf(vertices, {11.5, 8.5, 11.5}))], 1.5 - 0.5);
    // The overshoots of the three axes are summed and not combined into a length: 2.5 + 1.5 + 0.5
    // - 0.5 = 4, whereas the Euclidean length of the three would be about 2.96 before the -0.5.
    EXPECT_DOUBLE_EQ(r.errors[std::size_t(indexOf(vertices, {14.5, 8.5, 9.5}))], 2.5 + 1.5 + 0.5 - 0.5);
}

TEST_F(SurfaceDistances, LabelsOfAFrame)
{
    const Eigen::Vector3i n(16, 15, 14);
    SurfaceDistancesMetric symmetric;

    // No label in the target: nothing to measure, whatever the prediction holds.
    auto background = shapeMap(n, [](int, int, int) { return 0; });
    auto someLabel = shapeMap(n, box({2, 2, 2}, {5, 5, 5}));
    // The frame keeps its place in the answer even when it has no labels, so the indices of the
    // result still match those of the input.
    ASSERT_EQ(symmetric.computeDistances(*someLabel, *background).size(), 1u);
    EXPECT_TRUE(symmetric.computeDistances(*someLabel, *background)[0].empty());
    EXPECT_TRUE(symmetric.compute(itemOf<ImageElement>(someLabel, background))[0].empty());

    // Label 1 only in the target, 2 in neither, 3 in both.
    const Shape three = blob(3, n), threeAgain = blob(5, n);
    // The box wins where it overlaps the blob, and the factor 3 leaves label 2 unused, which makes
    // a gap below the highest label.
    auto target = shapeMap(n, [&](int x, int y, int z) {
        return box({1, 1, 1}, {3, 4, 5})(x, y, z) ? 1 : 3 * three(x, y, z);
    });
    auto prediction = shapeMap(n, [&](int x, int y, int z) { return 3 * threeAgain(x, y, z); });
    const auto frames = symmetric.computeDistances(*prediction, *target);
    ASSERT_EQ(frames.size(), 1u);
    // The labels run from 1 to the target's highest one, gaps included, so label 2 has an entry
    // although no voxel carries it.
    ASSERT_EQ(frames[0].size(), 3u);
    // A label that one side lacks has no meaningful average and gets NaN, yet its list still holds
    // the errors of the side that has a surface. It equals the one-way run from target to
    // prediction, which is how the next lines check it.
    const Results& missing = frames[0].at(1);
    EXPECT_TRUE(std::isnan(missing.errorAvg) && std::isnan(missing.errorAbsAvg) && std::isnan(missing.errorMax));
    const auto targetOnly = SurfaceDistancesMetric(false, -1).computeDistances(*target, *prediction)[0].at(1);
    EXPECT_EQ(missing.errors, targetOnly.errors);
    EXPECT_EQ(missing.errors.size(), std::size_t(meshOfLabel(*target, 1)->numberOfVertices()));
    const Results& neither = frames[0].at(2);
    EXPECT_TRUE(std::isnan(neither.errorAvg) && std::isnan(neither.errorAbsAvg) && std::isnan(neither.errorMax));
    EXPECT_TRUE(neither.errors.empty());
    const auto keyed = symmetric.compute(itemOf<ImageElement>(prediction, target));
    ASSERT_EQ(keyed.size(), 1u);
    // Three labels with four values apiece. A label without errors still gets its key, holding a
    // matrix of no rows and one column.
    EXPECT_EQ(keyed[0].size(), 12u);
    EXPECT_EQ(keyed[0].at("surface_errors_2").rows(), 0);
    EXPECT_EQ(keyed[0].at("surface_errors_2").cols(), 1);
    EXPECT_TRUE(std::isnan(keyed[0].at("surface_error_max_2")(0, 0)));

    // Symmetric: the prediction's surface against the target, then the target's against the prediction.
    const Results forward = SurfaceDistancesMetric(false, -1).computeDistances(*prediction, *target)[0].at(3);
    const Results backward = SurfaceDistancesMetric(false, -1).computeDistances(*target, *prediction)[0].at(3);
    const Results& combined = frames[0].at(3);
    EXPECT_EQ(combined.errorAvg, (forward.errorAvg - backward.errorAvg) * 0.5);
    EXPECT_EQ(combined.errorAbsAvg, (forward.errorAbsAvg + backward.errorAbsAvg) * 0.5);
    EXPECT_EQ(combined.errorMax, std::max(forward.errorMax, backward.errorMax));
    // The order is part of what is checked: the errors at the prediction's vertices come first,
    // those at the target's vertices follow.
    std::vector<double> joined = forward.errors;
    joined.insert(joined.end(), backward.errors.begin(), backward.errors.end());
    EXPECT_EQ(combined.errors, joined);
    // If the two averages were exact opposites, the combined value would equal the forward one,
    // and the check of the averaging could not tell them apart.
    EXPECT_NE(forward.errorAvg, -backward.errorAvg);
}

TEST_F(SurfaceDistances, KeysFollowTheTargetsLabelNames)
{
    const Eigen::Vector3i n(14, 14, 14);
    // The boxes are added up, which gives proper labels because they do not overlap. An overlap of
    // 1 and 2 would read as label 3.
    auto target = shapeMap(n, [](int x, int y, int z) {
        return box({1, 1, 1}, {4, 4, 4}, 1)(x, y, z) + box({6, 1, 1}, {9, 4, 4}, 2)(x, y, z) +
               box({1, 6, 6}, {5, 11, 10}, 3)(x, y, z);
    });
    // Labels 1 and 3 differ from the target in different ways and label 2 is identical. The check
    // of the shared name further down needs different averages for 1 and 3.
    auto prediction = shapeMap(n, [](int x, int y, int z) {
        return box({1, 1, 1}, {5, 4, 4}, 1)(x, y, z) + box({6, 1, 1}, {9, 4, 4}, 2)(x, y, z) +
               box({2, 6, 6}, {5, 12, 10}, 3)(x, y, z);
    });
    SurfaceDistancesMetric metric;
    const auto unnamed = metric.compute(itemOf<ImageElement>(prediction, target));
    ASSERT_EQ(unnamed.size(), 1u);
    for (const char* key :
         {"surface_error_avg_2", "surface_error_abs_avg_2", "surface_error_max_2", "surface_errors_2"})
        EXPECT_EQ(unnamed[0].count(key), 1u) << key;

    // The component list takes ownership and the returned pointer is used just to fill in names.
    // They go on the target alone, and the same metric object picks them up at its next compute().
    auto* labels = target->components().add(std::make_unique<LabelDataComponent>());
    labels->setLabelName(1, "organ");
    labels->setLabelName(2, "kidney");
    labels->setLabelName(3, "organ");
    const auto named = metric.compute(itemOf<ImageElement>(prediction, target));
    const auto perLabel = metric.computeDistances(*prediction, *target)[0];
    // Three labels but two distinct names, so two sets of four keys remain.
    EXPECT_EQ(named[0].size(), 8u);
    EXPECT_EQ(named[0].at("surface_error_avg_kidney")(0, 0), perLabel.at(2).errorAvg);
    EXPECT_EQ(named[0].at("surface_error_abs_avg_kidney")(0, 0), perLabel.at(2).errorAbsAvg);
    EXPECT_EQ(named[0].at("surface_error_max_kidney")(0, 0), perLabel.at(2).errorMax);
    EXPECT_EQ(named[0].at("surface_errors_kidney").size(), Eigen::Index(perLabel.at(2).errors.size()));
    // Labels 1 and 3 share a name: the higher label's values stand.
    ASSERT_NE(perLabel.at(1).errorAbsAvg, perLabel.at(3).errorAbsAvg);
    EXPECT_EQ(named[0].at("surface_error_abs_avg_organ")(0, 0), perLabel.at(3).errorAbsAvg);
    // The error list is replaced as a whole and not appended to: its row count is that of label 3
    // alone.
    const Eigen::MatrixXd& errors = named[0].at("surface_errors_organ");
    ASSERT_EQ(errors.rows(), Eigen::Index(perLabel.at(3).errors.size()));
    for (Eigen::Index i = 0; i < errors.rows(); ++i)
        EXPECT_EQ(errors(i, 0), perLabel.at(3).errors[std::size_t(i)]);
}

TEST_F(SurfaceDistances, RefusesMapsItCannotMeasure)
{
    const Eigen::Vector3i n(6, 5, 4);
    const Shape cube = box({1, 1, 1}, {3, 3, 2});
    // Makes a new map at each call, because some of the cases below alter theirs by adding a frame
    // or changing the modality.
    auto fine = [&] { return shapeMap(n, cube); };
    auto twoFrames = fine();
    twoFrames->add(fine()->getShared(0));
    auto mri = fine();
    mri->setModality(Data::MRI);
    auto wide =
        labelSet({frameOf<int16_t>(n.x(), n.y(), n.z(), [&](int x, int y, int z, int) { return cube(x, y, z); })});
    auto slice = labelSet({frameOf<uint8_t>(6, 5, 1, [](int, int, int, int) { return 1; })});
    auto otherSize = shapeMap({6, 5, 5}, cube);
    auto twoChannels = labelSet({frameOf<uint8_t>(
        n.x(), n.y(), n.z(), [&](int x, int y, int z, int) { return cube(x, y, z); }, 2)});

    struct Case
    {
        std::shared_ptr<SharedImageSet> prediction, target;
        std::string text;
    };
    // A case breaks one rule and is meant to get past the checks before it. The single slice and
    // the two-channel map therefore stand on both sides, since pairing them with a normal map
    // would be a mismatch of its own.
    const Case cases[] = {
        {twoFrames, fine(), "Incompatible input size"},
        {fine(), mri, "Both images must be label maps."},
        {wide, fine(), "Both images must be unsigned char."},
        {fine(), wide, "Both images must be unsigned char."},
        {fine(), otherSize, "Images must have compatible descriptors."},
        {slice, slice, "Input must be three dimensional"},
        {twoChannels, twoChannels, "Error during distance transform computation."},
    };
    SurfaceDistancesMetric metric;
    const std::string prefix = prefixOf<SurfaceDistancesMetric>();
    for (const Case& c : cases)
        EXPECT_EQ(metricError([&] { metric.compute(itemOf<ImageElement>(c.prediction, c.target)); }), prefix + c.text);
    // An item without a target is refused with a message naming the expected fields, before there
    // is any map to look at.
    DataItem noTarget;
    noTarget.set("prediction", std::shared_ptr<DataElement>(std::make_shared<ImageElement>(fine())));
    EXPECT_EQ(metricError([&] { metric.compute(noTarget); }),
              prefix + "invalid input - expected fields: prediction, target.");
}

TEST(SurfaceDistancesWithoutSegmentation, AsksForTheSegmentationPlugIn)
{
    // A valid map in which the voxels with x from 3 to 5 carry label 1, so there is a surface to
    // build and the missing plug-in is what stops the metric.
    auto map = labelSet({frameOf<uint8_t>(6, 5, 4, [](int x, int, int, int) { return x > 2; })});
    EXPECT_EQ(metricError([&] { SurfaceDistancesMetric().computeDistances(*map, *map); }),
              prefixOf<SurfaceDistancesMetric>() +
                  "Creating a mesh from a label map requires the segmentation plug-in.");
}

TEST_F(SurfaceDistances, CropMarginAndConstruction)
{
    // Within the image, masks cut with a margin measure what the whole frames measure.
    // Each surface lies within the other's cut map.
    const Eigen::Vector3i n(18, 18, 18);
    auto prediction = shapeMap(n, ball({8.6, 8.2, 8.9}, 4.3)), target = shapeMap(n, ball({8.0, 8.5, 8.5}, 4));
    const Results whole = only(SurfaceDistancesMetric(true, -1).computeDistances(*prediction, *target), 1);
    // Along z the target fills voxels 5 to 12, so its cut map reaches from 3 to 14, and the
    // prediction's outermost vertices at 13.5 still fall inside it. With a smaller margin or a
    // larger shift, overshoots would be added and the two runs would differ.
    const Results cut = only(SurfaceDistancesMetric(true, 2).computeDistances(*prediction, *target), 1);
    ASSERT_EQ(cut.errors.size(), whole.errors.size());
    for (std::size_t i = 0; i < cut.errors.size(); ++i)
        EXPECT_NEAR(cut.errors[i], whole.errors[i], 1e-6) << i;
    EXPECT_NEAR(cut.errorAvg, whole.errorAvg, 1e-9);

    // The constructor turns -1 into an empty margin, meaning no crop. Zero is kept as a real
    // margin that cuts the mask to the label's bare box.
    EXPECT_FALSE(SurfaceDistancesMetric(true, -1).p_cropMargin.value().has_value());
    EXPECT_EQ(SurfaceDistancesMetric(true, 0).p_cropMargin.value(), std::optional<int>(0));
    EXPECT_FALSE(SurfaceDistancesMetric(false, 3).p_symmetric.value());

    registerAllFamilies();
    auto& factory = Singleton<MetricFactory>::instance();
    auto made = factory.create("SurfaceDistancesMetric", Properties());
    auto* metric = dynamic_cast<SurfaceDistancesMetric*>(made.get());
    ASSERT_NE(metric, nullptr);
    EXPECT_TRUE(metric->p_symmetric.value());
    EXPECT_FALSE(metric->p_cropMargin.value().has_value());
    Properties configured;
    configured.setParam("symmetric", false);
    configured.setParam("crop_margin", 2);
    made = factory.create("SurfaceDistancesMetric", configured);
    // Assigning to made gives up the first metric, so the pointer has to be taken anew before it
    // is used.
    metric = dynamic_cast<SurfaceDistancesMetric*>(made.get());
    ASSERT_NE(metric, nullptr);
    EXPECT_FALSE(metric->p_symmetric.value());
    EXPECT_EQ(metric->p_cropMargin.value(), std::optional<int>(2));
}

TEST_F(SurfaceDistances, LabelsStopAtTheLastEightBitValue)
{
    // Scale 0.5 reads the stored 150 as label 300: labels past 255 would cut the background's mask (256 is 0 in
    // eight bits), so the frame ends at 255, none of which occurs.
    auto map = shapeMap({5, 4, 3}, box({1, 1, 1}, {2, 2, 1}, 150));
    map->get(0)->setShiftScale(0, 0.5);
    const auto frame = SurfaceDistancesMetric().computeDistances(*map, *map).at(0);
    // One entry for each label from 1 to 255, none for 0. The map is ordered by label, so its last
    // key is the highest.
    ASSERT_EQ(frame.size(), 255u);
    EXPECT_EQ(frame.rbegin()->first, 255);
    for (const auto& [label, r] : frame)
        EXPECT_TRUE(std::isnan(r.errorAvg) && r.errors.empty()) << label;
}

TEST_F(SurfaceDistances, AMapWithAShiftAndScaleMeasuresAsItsRealValues)
{
    // With shift -1 the stored 0 reads 1, and the eight bits cannot store the 0 of its masks: the map measures as the
    // map that stores its real values (1 the background, 2 and 3 the shapes), with and without a crop margin.
    const Eigen::Vector3i n(12, 11, 10);
    const Shape corner = box({1, 1, 1}, {3, 3, 2});
    // The shape wins over the corner box where both cover a voxel. With plus = 1 the stored values
    // are 1, 2 and 3 for background, shape and corner; with plus = 0 they are 0, 1 and 2, which
    // the shift of -1 makes read as the same 1, 2 and 3.
    auto map = [&](const Shape& shape, int plus) {
        return shapeMap(n, [=](int x, int y, int z) { return (shape(x, y, z) ? 1 : corner(x, y, z) ? 2 : 0) + plus; });
    };
    const Shape one = ball({5.5, 5, 4.5}, 3), predicted = ball({6, 5.5, 4.5}, 2.6);
    auto target = map(one, 1), prediction = map(predicted, 1);
    auto shiftedTarget = map(one, 0), shiftedPrediction = map(predicted, 0);
    shiftedTarget->get(0)->setShiftScale(-1, 1);
    shiftedPrediction->get(0)->setShiftScale(-1, 1);
    for (int margin : {-1, 2})
    {
        SurfaceDistancesMetric metric(true, margin);
        const auto real = metric.computeDistances(*prediction, *target).at(0);
        const auto shifted = metric.computeDistances(*shiftedPrediction, *shiftedTarget).at(0);
        ASSERT_EQ(real.size(), 3u) << margin;
        ASSERT_EQ(shifted.size(), 3u) << margin;
        for (int l : {1, 2, 3})
        {
            // Two empty lists would compare equal, so this makes sure that there was something to
            // measure for the label.
            EXPECT_FALSE(real.at(l).errors.empty()) << margin << " " << l;
            EXPECT_EQ(shifted.at(l).errors, real.at(l).errors) << margin << " " << l;
        }
    }
}

TEST_F(SurfaceDistances, LabelsOneVoxelThinKeepTheirDistancesWhenCroppedWithoutMargin)
{
    // Cut to its box without a margin, a label one voxel thin along an axis (a voxel, plates, a rod; in the middle
    // and against the frame's last voxels) reads in its own distance map as in the whole frame's, and a single
    // voxel against itself lies at finite distances.
    const Eigen::Vector3i n(8, 7, 6);
    // The first entry is used again after the loop as the single voxel measured against itself,
    // and the count of 16 there depends on it.
    const std::vector<Shape> shapes = {
        box({4, 3, 2}, {4, 3, 2}), box({7, 6, 5}, {7, 6, 5}), box({1, 1, 3}, {6, 5, 3}),
        box({1, 3, 1}, {6, 3, 4}), box({7, 1, 1}, {7, 5, 4}), box({2, 2, 1}, {2, 2, 4}),
    };
    // Gives the signed distance map of a mask. The mode has to be set before compute(), and the
    // result is taken out of the transform, so it remains after the local object is gone.
    auto signedMap = [](SharedImageSet& mask) {
        DistanceTransformAlgorithm transform(&mask);
        transform.p_distanceMode = DistanceTransformAlgorithm::SignedDistance;
        transform.compute();
        return transform.takeOutput().extractFirstImage();
    };
    for (std::size_t s = 0; s < shapes.size(); ++s)
    {
        auto map = shapeMap(n, shapes[s]);
        auto cropped = extractBinaryMaskFromLabelMap(*map, 0, 1, 0);
        auto whole = extractBinaryMaskFromLabelMap(*map, 0, 1, std::nullopt);
        const auto near = signedMap(*cropped), far = signedMap(*whole);
        ASSERT_TRUE(near && far) << s;
        // From here to the end of the loop body this name hides the helper that makes box shapes.
        SharedImage& box = *near->get(0);
        const Eigen::Vector3i m = box.descriptor().dimensions();
        for (int z = 0; z < m.z(); ++z)
            for (int y = 0; y < m.y(); ++y)
                for (int x = 0; x < m.x(); ++x)
                {
                    // The cropped map has its own origin, so its voxels find their partners
                    // through world coordinates: for the first shape, voxel (0, 0, 0) of the crop
                    // is (4, 3, 2) of the frame.
                    const Eigen::Vector3d world = box.pixelToWorld(Eigen::Vector3d(x, y, z));
                    const Eigen::Vector3i p = far->get(0)->worldToPixel(world).array().round().cast<int>();
                    EXPECT_EQ(TypedImage<float>::cast(box.mem())->value(x, y, z, 0),
                              TypedImage<float>::cast(far->get(0)->mem())->value(p.x(), p.y(), p.z(), 0))
                        << "shape " << s << " at " << x << " " << y << " " << z;
                }
    }
    auto dot = shapeMap(n, shapes[0]);
    const Results r = only(SurfaceDistancesMetric(true, 0).computeDistances(*dot, *dot), 1);
    // The mesh of a single voxel has eight corner vertices, and the symmetric metric lists them
    // once per direction.
    ASSERT_EQ(r.errors.size(), 16u);
    for (double d : r.errors)
        EXPECT_TRUE(std::isfinite(d)) << d;
    EXPECT_EQ(r.errorAvg, 0.0);
}

TEST_F(SurfaceDistances, CropMarginsOfAnyInt)
{
    // A margin as large as the frame or larger, up to the largest int, crops nothing.
    const Eigen::Vector3i n(12, 11, 10);
    auto prediction = shapeMap(n, ball({5.6, 5.2, 4.9}, 3.3)), target = shapeMap(n, ball({5.0, 5.5, 4.5}, 3));
    const Results whole = only(SurfaceDistancesMetric(true, -1).computeDistances(*prediction, *target), 1);
    ASSERT_FALSE(whole.errors.empty());
    // 12 is the frame's longest side. The largest int tests the arithmetic too, since adding it to
    // a positive box corner does not fit in an int.
    for (int m : {12, std::numeric_limits<int>::max()})
        EXPECT_EQ(only(SurfaceDistancesMetric(true, m).computeDistances(*prediction, *target), 1).errors, whole.errors)
            << m;

    // A negative margin set through the parameter is refused before anything is measured.
    SurfaceDistancesMetric metric;
    // The constructor reads -1 as no crop, so the parameter is the way by which a negative margin
    // gets in.
    for (int m : {-1, std::numeric_limits<int>::min()})
    {
        metric.p_cropMargin = std::optional<int>(m);
        EXPECT_EQ(metricError([&] { metric.compute(itemOf<ImageElement>(prediction, target)); }),
                  prefixOf<SurfaceDistancesMetric>() + "crop_margin must not be negative (it is " + std::to_string(m) +
                      ").");
    }
}

TEST_F(SurfaceDistances, TargetOnTheBorderAgainstAPredictionWithoutItIsInfinitelyFar)
{
    // The target's box touches three faces of the frame; the prediction lacks the label, so its distance map is
    // +inf everywhere and every vertex of the target's surface, those on the border included, lies infinitely far.
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Eigen::Vector3i n(10, 10, 10);
    // The box begins at voxel 0 on all three axes, so part of its surface lies on the frame's
    // border, half a voxel beyond the outermost voxel centres.
    auto target = shapeMap(n, box({0, 0, 0}, {4, 5, 3}));
    auto prediction = shapeMap(n, [](int, int, int) { return 0; });
    const auto keyed = SurfaceDistancesMetric().compute(itemOf<ImageElement>(prediction, target));
    ASSERT_EQ(keyed.size(), 1u);
    const Eigen::MatrixXd& errors = keyed[0].at("surface_errors_1");
    // The prediction has no surface to contribute, so the symmetric list consists of the target's
    // vertices alone.
    ASSERT_EQ(errors.rows(), meshOfLabel(*target, 1)->numberOfVertices());
    for (Eigen::Index v = 0; v < errors.rows(); ++v)
        EXPECT_EQ(errors(v, 0), inf) << v;
}
