/*
 * Creates the accumulators of patch recombination, adds patches into them in host memory and turns
 * the sums into averages. A patch's values, times a weight map if there is one, go into a float
 * sum, and its weights or a count of one go into a coverage image. A normalize function then
 * divides the sum by the coverage, and castBack writes the result in the target's pixel type. For
 * patches on a grid, one coverage table per axis can replace the coverage image. Normalizing works
 * in place, so it must follow the last addition and run once.
 */
#include <RavelithML/imagemath/BlockAssignments.h>
#include <RavelithML/patches/RecombinationExpressions.h>
#include <RavelithML/patches/RecombinationImages.h>

#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <type_traits>
#include <vector>

namespace Ravelith::ML::Recombination {

namespace {

/// The patch voxel range [first, end) along each axis whose targets lie inside the output and the region.
struct Placement
{
    // Both bounds count from the start of the region, not from the patch's corner: index p means
    // patch voxel start + p and output voxel offset + p.
    Eigen::Vector3i first;
    Eigen::Vector3i end;
};

// Intersects three ranges per axis: the region, the patch and the output. With patch size 8, start
// 2, extent 6, offset -1 and output size 10, first is max(0, -2, 1) = 1 and end is min(6, 6, 11) =
// 6, so five voxels are placed. Without an overlap end is not above first, which callers have to
// check.
Placement place(const Eigen::Vector3i& patchSize, const Eigen::Vector3i& start, const Eigen::Vector3i& outputSize,
                const Eigen::Vector3i& offset, const Eigen::Vector3i& extent)
{
    Placement p;
    p.first = Eigen::Vector3i::Zero().cwiseMax(-start).cwiseMax(-offset);
    p.end = (patchSize - start).cwiseMin(extent).cwiseMin(outputSize - offset);
    return p;
}

/// Runs addRow(patchIndex, outputIndex, columns) for every placed row (element indices of voxels, not of
/// channels), slices in parallel when the region is deeper than 7 slices.
template <typename AddRow>
void forPlacedRows(const Eigen::Vector3i& patchSize, const Eigen::Vector3i& start, const ImageDescriptor& output,
                   const Eigen::Vector3i& offset, const Eigen::Vector3i& extent, const AddRow& addRow)
{
    const Eigen::Vector3i outputSize = output.dimensions();
    const Placement p = place(patchSize, start, outputSize, offset, extent);
    // Only x needs this test, since an empty y or z range ends its loop at once, whereas an empty
    // x range would still call addRow for each row with a column count of zero or less.
    if (p.end.x() <= p.first.x())
        return;
    const long columns = p.end.x() - p.first.x();
#pragma omp parallel for schedule(static) if (extent.z() > 7)
    // Within one patch, different slices go to different output slices, so the threads never add
    // to the same voxel.
    for (int z = p.first.z(); z < p.end.z(); ++z)
        for (int y = p.first.y(); y < p.end.y(); ++y)
        {
            // The index is widened to long before the multiplications, so large images do not
            // overflow int. In a patch of 4 columns and 3 rows, slice 1, row 2, column 1 is
            // element (1 * 3 + 2) * 4 + 1 = 21.
            const long from = ((long(z + start.z()) * patchSize.y() + (y + start.y())) * patchSize.x()) + p.first.x() +
                              start.x();
            const long to = ((long(z + offset.z()) * outputSize.y() + (y + offset.y())) * outputSize.x()) +
                            p.first.x() + offset.x();
            addRow(from, to, columns);
        }
}

// Calls f with the patch as an image of its real element type, so f is compiled once per
// dispatched type. A null patch, or one whose cast fails, is skipped without an error.
template <typename F>
void withTypedPatch(const MemImage* patch, const F& f)
{
    if (!patch)
        return;
    Utils::dispatchPixelType(
        static_cast<int>(patch->descriptor().pixelType()),
        [&](auto type) {
            using T = typename decltype(type)::type;
            if (const auto* typed = TypedImage<T>::cast(patch))
                f(*typed);
        },
        [] {});
}

} // namespace

// Returns an image filled with zeros, which the accumulation relies on because it only ever adds.
// The GPU variant clears through an image expression, the host variant with a typed loop.
std::unique_ptr<SharedImage> createImage(const ImageDescriptor& descriptor, const Eigen::Matrix4d& matrixToWorld,
                                         bool gpu)
{
    std::unique_ptr<SharedImage> image;
    if (gpu)
    {
        image = std::make_unique<SharedImage>(std::make_shared<GlImage>(descriptor));
        // The memory copy is what the engine writes when it declines the GPU.
        image->mem();
        ImageMath::SharedImageLeaf leaf(*image);
        leaf = ImageMath::Scalar<double>(0.0);
    }
    else
    {
        Utils::dispatchPixelType(
            static_cast<int>(descriptor.pixelType()),
            [&](auto type) {
                using T = typename decltype(type)::type;
                // Zeroed in parallel: the accumulators are as large as the whole image, and the first touch of
                // their pages is most of the cost.
                std::shared_ptr<TypedImage<T>> typed = TypedImage<T>::create(descriptor);
                T* p = typed->pointer();
                const long n = static_cast<long>(typed->numElements());
#pragma omp parallel for schedule(static) if (n > 262144)
                for (long i = 0; i < n; ++i)
                    p[i] = T(0);
                // The typed image is handed over here, so its pointer and element count are read
                // beforehand.
                image = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(typed)));
            },
            [] {});
    }
    // The image is still null if the host branch found no element type for the descriptor; the
    // caller then receives null.
    if (image)
        image->setMatrixToWorld(matrixToWorld);
    return image;
}

// Weight along one axis: 1 up to a quarter of the extent from the coordinate origin, then a
// Gaussian fall-off with a length of a sixth of the extent. For extent 12 the plateau ends at 3
// and the length is 2, so c = 6 gives t = 1.5 and a weight of exp(-2.25), about 0.105.
float weightFactor(double c, double extent)
{
    const double q = 0.25 * extent;
    const double inverseFalloff = 1.0 / (extent / 6.0);
    const double a = std::abs(c);
    if (a <= q)
        return 1.0f;
    const double t = (a - q) * inverseFalloff;
    return static_cast<float>(std::exp(-(t * t)));
}

// Builds a single-channel float map with the dimensions, spacing and world matrix of the image.
// The GPU path evaluates the weight expression; the host path uses weightFactor, which
// axisCoverage also calls, so that the grid tables agree with the map.
std::unique_ptr<SharedImage> createWeightsLike(const SharedImage& image, bool gpu)
{
    const ImageDescriptor& source = image.descriptor();
    ImageDescriptor descriptor(PixelTypes::FLOAT, source.dimensions(), 1);
    descriptor.setSpacing(source.spacing(), source.isMetric());
    // An identity shift and scale make the stored numbers the weights themselves, as the
    // accumulation reads them through raw pointers.
    descriptor.setShift(0.0);
    descriptor.setScale(1.0);
    std::unique_ptr<SharedImage> map = createImage(descriptor, image.descriptorWorld().matrixToWorld(), gpu);
    if (gpu)
    {
        assignWeightMap(*map, image);
        return map;
    }
    auto& typed = *TypedImage<float>::cast(map->mem());
    const Eigen::Vector3i n = descriptor.dimensions();
    const Eigen::Vector3d extent = source.extent();
    // The map is separable: one factor per row, column and slice, computed once, then their products.
    std::vector<float> fx(static_cast<size_t>(n.x())), fy(static_cast<size_t>(n.y())), fz(static_cast<size_t>(n.z()));
    // Each factor is taken with the other two pixel coordinates at 0, which relies on an image
    // coordinate depending on its own pixel index only.
    for (int x = 0; x < n.x(); ++x)
        fx[static_cast<size_t>(x)] = weightFactor(source.pixelToImage(Eigen::Vector3d(x, 0, 0)).x(), extent.x());
    for (int y = 0; y < n.y(); ++y)
        fy[static_cast<size_t>(y)] = weightFactor(source.pixelToImage(Eigen::Vector3d(0, y, 0)).y(), extent.y());
    for (int z = 0; z < n.z(); ++z)
        fz[static_cast<size_t>(z)] = weightFactor(source.pixelToImage(Eigen::Vector3d(0, 0, z)).z(), extent.z());
    float* out = typed.pointer();
    const long slices = n.z(), rows = n.y(), columns = n.x();
#pragma omp parallel for schedule(static) if (slices * rows * columns > 32768)
    for (long z = 0; z < slices; ++z)
        for (long y = 0; y < rows; ++y)
        {
            const float fyy = fy[static_cast<size_t>(y)], fzz = fz[static_cast<size_t>(z)];
            float* row = out + (z * rows + y) * columns;
            for (long x = 0; x < columns; ++x)
                row[x] = fx[static_cast<size_t>(x)] * fyy * fzz;
        }
    // The values were written through a raw pointer, so the image must be told that its memory
    // copy has changed.
    map->setDirtyMem();
    return map;
}

namespace {

/// Adds a row of coverage: the weights from the patch voxel p on, or 1 per voxel without weights.
template <typename C>
void addCoverageRow(C* __restrict row, const float* weights, long p, long columns)
{
    // Weights are indexed by patch voxel, the row by output voxel, which is why p applies to the
    // weights alone.
    if (weights)
        for (long i = 0; i < columns; ++i)
            row[i] += weights[p + i];
    else
        for (long i = 0; i < columns; ++i)
            ++row[i];
}

/// Adds a row of the patch's values, times its weights when there are weights, into a row of the sum.
template <typename T>
void addValueRow(const T* __restrict source, const float* __restrict weight, float* __restrict target, long columns,
                 int channels)
{
    if (weight)
    {
        // A multiplication, then an addition: two roundings, never contracted into one.
        if (channels == 1)
            for (long i = 0; i < columns; ++i)
            {
                const float product = static_cast<float>(source[i]) * weight[i];
                target[i] = product + target[i];
            }
        else
            for (long i = 0; i < columns; ++i)
                for (int k = 0; k < channels; ++k)
                {
                    // A weight belongs to a voxel and is shared by its channels, so only the value
                    // indices are multiplied by the channel count.
                    const float product = static_cast<float>(source[i * channels + k]) * weight[i];
                    target[i * channels + k] = product + target[i * channels + k];
                }
    }
    else
        for (long i = 0; i < columns * channels; ++i)
            target[i] += static_cast<float>(source[i]);
}

/// Adds the patch's values (times its weights when there are weights) into sum and its coverage (the weights, or
/// 1 per voxel without weights) into the coverage image; either may be null.
template <typename C>
void accumulate(const MemImage* patch, const TypedImage<float>* weights, const Eigen::Vector3i& start,
                TypedImage<float>* sum, TypedImage<C>* coverage, const Eigen::Vector3i& offset,
                const Eigen::Vector3i& extent)
{
    withTypedPatch(patch, [&](const auto& typed) {
        // At least one of sum and coverage must be given. If both are, they need the same
        // dimensions, because the output index o is computed once and used for both.
        const ImageDescriptor& output = sum ? sum->descriptor() : coverage->descriptor();
        const int channels = typed.descriptor().channels();
        const auto* in = typed.pointer();
        const float* w = weights ? weights->pointer() : nullptr;
        float* out = sum ? sum->pointer() : nullptr;
        C* covered = coverage ? coverage->pointer() : nullptr;
        // The indices p and o count voxels. Values are interleaved and need the factor channels,
        // which requires sum to have as many channels as the patch; coverage has a single channel
        // and uses o directly.
        forPlacedRows(typed.descriptor().dimensions(), start, output, offset, extent,
                      [&](long p, long o, long columns) {
                          if (out)
                              addValueRow(in + p * channels, w ? w + p : nullptr, out + o * channels, columns,
                                          channels);
                          if (covered)
                              addCoverageRow(covered + o, w, p, columns);
                      });
    });
}

} // namespace

// Passing no weights makes the coverage a count: it grows by one for each patch that reaches a
// voxel.
void addPixelData(const MemImage* patch, const Eigen::Vector3i& start, TypedImage<float>& sum,
                  TypedImage<CountType>& count, const Eigen::Vector3i& offset, const Eigen::Vector3i& extent)
{
    accumulate(patch, nullptr, start, &sum, &count, offset, extent);
}

// The weight map is indexed like the patch, so it must have the patch's full dimensions, even if
// start selects only a part of it.
void addPixelDataWithWeights(const MemImage* patch, const TypedImage<float>& weights, const Eigen::Vector3i& start,
                             TypedImage<float>& sum, TypedImage<float>& weightSum, const Eigen::Vector3i& offset,
                             const Eigen::Vector3i& extent)
{
    accumulate(patch, &weights, start, &sum, &weightSum, offset, extent);
}

namespace {

/// A patch of addValues with its placement and the row routine of its pixel type.
struct PatchRows
{
    // The element type is erased here so that patches of different pixel types fit in one list;
    // addRow restores it. The pointers are borrowed, so patches and weights must stay alive during
    // addValues.
    const void* values = nullptr;
    const float* weights = nullptr;
    int channels = 1;
    Eigen::Vector3i patchSize, start, offset;
    Placement placed;
    void (*addRow)(const PatchRows&, long from, long to, long columns, float* sum) = nullptr;
};

// Casts back to the type T that addValues saw when it stored this function, and scales the voxel
// indices by the channel count for the values but not for the weights.
template <typename T>
void addPatchRow(const PatchRows& rows, long from, long to, long columns, float* sum)
{
    addValueRow(static_cast<const T*>(rows.values) + from * rows.channels, rows.weights ? rows.weights + from : nullptr,
                sum + to * rows.channels, columns, rows.channels);
}

} // namespace

// Works by output row instead of by patch: a serial pass collects the placed patches, then threads
// share out the rows. alongside(k) runs once for each k below alongsideCount, possibly at the same
// time as other calls and as the additions, so it must be independent of both and leave sum alone.
void addValues(const std::vector<PlacedPatch>& patches, TypedImage<float>& sum,
               const std::function<void(size_t)>& alongside, size_t alongsideCount)
{
    const Eigen::Vector3i outputSize = sum.descriptor().dimensions();
    std::vector<PatchRows> sources;
    sources.reserve(patches.size());
    // The output rows (y, z) that any patch reaches, and the voxels added.
    Eigen::Vector2i low(0, 0), high(0, 0);
    long voxels = 0;
    for (const PlacedPatch& placed : patches)
        withTypedPatch(placed.patch, [&](const auto& typed) {
            using T = std::remove_cv_t<std::remove_reference_t<decltype(*typed.pointer())>>;
            PatchRows rows;
            rows.values = typed.pointer();
            rows.weights = placed.weights ? placed.weights->pointer() : nullptr;
            rows.channels = typed.descriptor().channels();
            rows.patchSize = typed.descriptor().dimensions();
            rows.start = placed.start;
            rows.offset = placed.offset;
            rows.placed = place(rows.patchSize, placed.start, outputSize, placed.offset, placed.extent);
            rows.addRow = &addPatchRow<T>;
            const Eigen::Vector3i size = rows.placed.end - rows.placed.first;
            // A patch without overlap is dropped before it can widen the row range, so the row
            // loop meets only patches with at least one column to add.
            if ((size.array() <= 0).any())
                return;
            // These are two-component vectors in output coordinates: x() holds the row y and y()
            // holds the slice z.
            const Eigen::Vector2i first(rows.placed.first.y() + placed.offset.y(),
                                        rows.placed.first.z() + placed.offset.z());
            const Eigen::Vector2i end(rows.placed.end.y() + placed.offset.y(), rows.placed.end.z() + placed.offset.z());
            // The first patch sets the range outright; merging it with the initial zeros would
            // always pull in row 0 and slice 0.
            low = sources.empty() ? first : low.cwiseMin(first);
            high = sources.empty() ? end : high.cwiseMax(end);
            voxels += long(size.x()) * size.y() * size.z() * rows.channels;
            sources.push_back(rows);
        });
    // Calling an empty std::function throws, so a count passed without a function is ignored.
    if (!alongside)
        alongsideCount = 0;
    float* out = sum.pointer();
    // Every output row is added by one thread, the patches in their order: the same sums as one patch after the
    // other. Rows are handed out in runs, some sixteen per thread, as the patches cover them unevenly; the work
    // alongside goes first.
    const long height = high.x() - low.x(), rowCount = height * (high.y() - low.y());
    // With 4 threads and 1280 rows a run has 1280 / 64 = 20 rows; below 64 rows the division gives
    // 0 and the maximum makes it 1, as a step of 0 would never end the loop.
    const long run = std::max(1L, rowCount / (16L * omp_get_max_threads()));
#pragma omp parallel if (voxels > 32768 || alongsideCount > 1)
    {
#pragma omp for schedule(dynamic, 1) nowait
        // Because of nowait, a thread that finds no further call here starts on the rows while
        // others are still busy with theirs.
        for (long k = 0; k < long(alongsideCount); ++k)
            alongside(size_t(k));
#pragma omp for schedule(dynamic, 1)
        // The rows span the bounding box of all placed patches, so some may be reached by none of
        // them and pass through unchanged. With no patches rowCount is 0 and the division by
        // height below is not reached.
        for (long first = 0; first < rowCount; first += run)
        {
            for (long r = first; r < std::min(first + run, rowCount); ++r)
            {
                // Row numbers run through y first: with low = (10, 2) and height 5, r = 7 gives y
                // = 10 + 2 = 12 and z = 2 + 1 = 3.
                const int y = low.x() + int(r % height), z = low.y() + int(r / height);
                for (const PatchRows& rows : sources)
                {
                    // Back to indices counted from the region's start, the same frame as
                    // placed.first and placed.end.
                    const int py = y - rows.offset.y(), pz = z - rows.offset.z();
                    if (py < rows.placed.first.y() || py >= rows.placed.end.y() || pz < rows.placed.first.z() ||
                        pz >= rows.placed.end.z())
                        continue;
                    const long from = (long(pz + rows.start.z()) * rows.patchSize.y() + (py + rows.start.y())) *
                                          rows.patchSize.x() +
                                      rows.placed.first.x() + rows.start.x();
                    const long to =
                        (long(z) * outputSize.y() + y) * outputSize.x() + rows.placed.first.x() + rows.offset.x();
                    // The x range was not part of the test above, as it is the same for all rows
                    // of a patch.
                    rows.addRow(rows, from, to, rows.placed.end.x() - rows.placed.first.x(), out);
                }
            }
        }
    }
}

// Adds the coverage of a patch known only by its size, so its values need not be at hand. The
// coverage image must hold float with weights and CountType without; for another type the cast
// gives null and nothing is added.
void addCoverage(const Eigen::Vector3i& patchSize, const TypedImage<float>* weights, MemImage& coverage,
                 const Eigen::Vector3i& offset, const Eigen::Vector3i& extent)
{
    auto add = [&](auto* typed) {
        if (!typed)
            return;
        const float* w = weights ? weights->pointer() : nullptr;
        auto* out = typed->pointer();
        forPlacedRows(patchSize, Eigen::Vector3i::Zero(), typed->descriptor(), offset, extent,
                      [&](long p, long o, long columns) { addCoverageRow(out + o, w, p, columns); });
    };
    if (weights)
        add(TypedImage<float>::cast(&coverage));
    else
        add(TypedImage<CountType>::cast(&coverage));
}

// Sums the coverage along one axis. If the patches form a full grid, the coverage of a voxel is
// the product of its three axis sums, because the weights are products of axis factors too. Two
// placements of extent 4 at offsets 0 and 2 in an output of 6 give 1, 1, 2, 2, 1, 1 without
// weights.
std::vector<double> axisCoverage(const std::vector<AxisPlacement>& placements, int axis, int outputSize,
                                 const ImageDescriptor* weightGeometry)
{
    std::vector<double> coverage(static_cast<size_t>(std::max(outputSize, 0)), 0.0);
    for (const AxisPlacement& placement : placements)
    {
        // The same clipping as in place(), for a region that starts at the patch's first voxel:
        // offset -1 skips p = 0.
        const int first = std::max(0, -placement.offset);
        const int end = std::min(placement.extent, outputSize - placement.offset);
        for (int p = first; p < end; ++p)
        {
            double factor = 1.0;
            if (weightGeometry)
            {
                // Evaluated like the factors in createWeightsLike, with the other two pixel
                // coordinates at 0.
                Eigen::Vector3d pixel = Eigen::Vector3d::Zero();
                pixel[axis] = p;
                factor = weightFactor(weightGeometry->pixelToImage(pixel)[axis], weightGeometry->extent()[axis]);
            }
            coverage[static_cast<size_t>(placement.offset + p)] += factor;
        }
    }
    return coverage;
}

namespace {

// Divides rather than multiplying by the reciprocal: one rounding less, so that a voxel that one patch covers
// comes back as the patch's value.
template <typename W, typename Divisor>
void divideVoxels(TypedImage<float>& sum, const TypedImage<W>& by, const Divisor& divisor)
{
    // The loop counts the elements of the single-channel divisor image, thus voxels, so sum must
    // have the same dimensions.
    const long n = static_cast<long>(by.numElements());
    const int channels = sum.descriptor().channels();
    float* __restrict out = sum.pointer();
    const W* __restrict w = by.pointer();
    if (channels == 1)
    {
#pragma omp parallel for schedule(static)
        for (long i = 0; i < n; ++i)
            out[i] /= divisor(w[i]);
        return;
    }
#pragma omp parallel for schedule(static)
    for (long i = 0; i < n; ++i)
    {
        const float d = divisor(w[i]);
        for (int k = 0; k < channels; ++k)
            out[i * channels + k] /= d;
    }
}

} // namespace

// Weight sums below FLT_EPSILON are raised to it, so a voxel without coverage gives 0 /
// FLT_EPSILON = 0 instead of a NaN.
void normalizeByWeights(TypedImage<float>& sum, const TypedImage<float>& weightSum)
{
    divideVoxels(sum, weightSum, [](float w) { return w < FLT_EPSILON ? FLT_EPSILON : w; });
}

// Counts are used as they are, without a lower bound, so the patches are expected to cover each
// voxel at least once.
void normalizeByCount(TypedImage<float>& sum, const TypedImage<CountType>& count)
{
    divideVoxels(sum, count, [](CountType c) { return static_cast<float>(c); });
}

// Divides by coverage computed on the fly from the axisCoverage tables, in the order x, y, z, each
// with at least as many entries as sum has voxels on that axis. Table values 2, 1 and 2 mean that
// four patches overlap there.
void normalizeByGridCoverage(TypedImage<float>& sum, const std::array<std::vector<double>, 3>& coverage, bool weighted)
{
    const Eigen::Vector3i n = sum.descriptor().dimensions();
    const int channels = sum.descriptor().channels();
    float* out = sum.pointer();
    const double* cx = coverage[0].data();
    const double* cy = coverage[1].data();
    const double* cz = coverage[2].data();
    const long slices = n.z(), rows = n.y(), columns = n.x();
#pragma omp parallel for schedule(static) if (slices * rows * columns > 32768)
    for (long z = 0; z < slices; ++z)
        for (long y = 0; y < rows; ++y)
        {
            // The product stays in double and is rounded to float once, just before the division.
            const double cyz = cy[y] * cz[z];
            float* __restrict row = out + (z * rows + y) * columns * channels;
            // The coverage in float, as stored sums hold it (counts are exact); weights at least FLT_EPSILON.
            const float least = weighted ? FLT_EPSILON : 0.0f;
            if (channels == 1)
                for (long x = 0; x < columns; ++x)
                    row[x] /= std::max(static_cast<float>(cx[x] * cyz), least);
            else
                for (long x = 0; x < columns; ++x)
                {
                    const float d = std::max(static_cast<float>(cx[x] * cyz), least);
                    for (int k = 0; k < channels; ++k)
                        row[x * channels + k] /= d;
                }
        }
}

// Host-memory counterpart of assignCastBack. The target's own pixel type selects the conversion,
// and a target that cannot be cast to it is left unchanged.
void castBack(const TypedImage<float>& sum, MemImage& target)
{
    Utils::dispatchPixelType(
        static_cast<int>(target.descriptor().pixelType()),
        [&](auto type) {
            using T = typename decltype(type)::type;
            auto* typed = TypedImage<T>::cast(&target);
            if (!typed)
                return;
            // Elements are paired by index, so sum needs the same dimensions and channel count as
            // the target.
            const long n = static_cast<long>(typed->numElements());
            const float* in = sum.pointer();
            T* out = typed->pointer();
#pragma omp parallel for schedule(static)
            for (long i = 0; i < n; ++i)
                out[i] = StoreRule::store<T>(in[i]);
        },
        [] {});
}

} // namespace Ravelith::ML::Recombination
