/*
 * Resamples the images of a set onto other pixel grids with nearest or linear reads, optionally
 * averaging where the grid gets coarser. compute() takes each target grid from explicit
 * descriptors, else from the reference set, else from the target settings by way of targetGrid().
 * resampleImage() reduces both placements to one affine mapping from target pixel to source pixel.
 * resampleTyped() then visits the target pixels, gets the reads along each axis from axisTaps()
 * and sums the weighted input values. The new set waits in m_output until takeOutput() hands it
 * over.
 */
#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>

#include <Ravelith/Image/StoreRule.h>

#include "../Image/VoxelSampling.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/PlacedGeometry.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/LU>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Ravelith {

namespace {

constexpr const char* kResamplingCategory = "ImageResamplingAlgorithm";

using detail::kSnap;

/// Where one sample reads along one axis: up to two input indices with their weights, or nothing when the
/// sample lies outside the input.
struct AxisTaps
{
    // The second entry is valid only when count is 2; a read on a pixel centre or in nearest mode
    // has one tap of weight 1.
    int index[2] = {0, 0};
    double weight[2] = {1.0, 0.0};
    int count = 0; ///< 0: outside the input
};

/// The kernel's view of the geometry: target pixel index -> input continuous pixel index.
struct Mapping
{
    // The input index is linear * target index + offset, with whole numbers at pixel centres.
    Eigen::Matrix3d linear;
    Eigen::Vector3d offset;
    /// Offsets (in target pixels) of the samples averaged over one target pixel, per axis; {0} for lookup.
    std::vector<double> samples[3];
};

/// Coordinates this close to a multiple of 1/1024 of a pixel are taken as that multiple, so that reads
/// halfway (or a quarter of the way) between pixels weigh them exactly and round the same way everywhere.
constexpr double kFractionSnap = 1e-9;

// Removes the rounding noise of the matrix product. Whole pixels are tried first, then multiples
// of 1/1024: 2.5000000001 is 1e-10 away from 2.5 and becomes 2.5, while 2.3 is about 0.0002 away
// from its nearest multiple and stays.
inline double snap(double c)
{
    const double whole = std::round(c);
    if (std::abs(c - whole) < kSnap)
        return whole;
    const double fine = std::round(c * 1024.0) / 1024.0;
    return std::abs(c - fine) < kFractionSnap ? fine : c;
}

/// The taps of a read at continuous index c of an axis of n pixels.
inline AxisTaps axisTaps(double c, int n, bool nearest, bool extendEdges)
{
    AxisTaps t;
    c = snap(c);
    // Pixel i covers i - 0.5 to i + 0.5, so an axis of 4 pixels reaches from -0.5 to 3.5: 3.4 is
    // inside and 3.6 outside. The negated form counts NaN as outside.
    if (!(c >= -0.5 - kSnap && c <= n - 0.5 + kSnap))
    {
        if (!extendEdges)
            return t;
        // NaN would pass through the clamp below unchanged, and converting it to int is undefined.
        if (!(c >= 0.0)) // also NaN
            c = 0.0;
    }
    // A read in the outer half pixel takes the edge pixel, so 3.4 on an axis of 4 pixels becomes
    // 3. This also keeps the indices below within the axis.
    c = std::clamp(c, 0.0, static_cast<double>(n - 1));
    t.count = 1;
    if (nearest)
    {
        // Ties go to the higher index: 1.5 reads pixel 2. Since snap() has made such ties exact,
        // noise does not decide them.
        t.index[0] = std::min(static_cast<int>(std::floor(c + 0.5)), n - 1);
        return t;
    }
    const int i0 = static_cast<int>(std::floor(c));
    const double f = c - i0;
    t.index[0] = i0;
    // A read at 2.25 weighs pixel 2 with 0.75 and pixel 3 with 0.25. A whole c needs no neighbour
    // and stays a single tap, which identityTaps() relies on.
    if (f > 0.0 && i0 + 1 < n)
    {
        t.index[1] = i0 + 1;
        t.weight[0] = 1.0 - f;
        t.weight[1] = f;
        t.count = 2;
    }
    return t;
}

/// Adds the weighted input values at the taps of the three axes to acc.
template <int Fixed, typename T>
inline void accumulate(const T* src, const AxisTaps& tx, const AxisTaps& ty, const AxisTaps& tz, size_t rowStride,
                       size_t sliceStride, int dynamicChannels, double* acc)
{
    // With Fixed above 0 the compiler knows the length of the innermost loop; with 0 the count
    // comes from the argument.
    const int channels = Fixed > 0 ? Fixed : dynamicChannels;
    for (int k = 0; k < tz.count; ++k)
    {
        const size_t zOff = static_cast<size_t>(tz.index[k]) * sliceStride;
        for (int j = 0; j < ty.count; ++j)
        {
            const size_t yOff = zOff + static_cast<size_t>(ty.index[j]) * rowStride;
            // The weights of each axis sum to 1, so the products over the up to 2 x 2 x 2 taps of
            // one sample do as well. That is why writePixel() has to divide only by the number of
            // samples.
            const double wzy = tz.weight[k] * ty.weight[j];
            for (int i = 0; i < tx.count; ++i)
            {
                const T* in = src + yOff + static_cast<size_t>(tx.index[i]) * static_cast<size_t>(channels);
                const double w = wzy * tx.weight[i];
                for (int c = 0; c < channels; ++c)
                    acc[c] += w * static_cast<double>(in[c]);
            }
        }
    }
}

// inside counts the samples that fell within the input. Dividing by it and not by all samples
// keeps pixels at the border from fading: if 2 of 4 samples hit, with values 10 and 20, the pixel
// gets 15. Where no sample hit, the stored value is 0, whatever the shift and scale of the image.
template <int Fixed, typename T>
inline void writePixel(T* out, const double* acc, int inside, int dynamicChannels)
{
    const int channels = Fixed > 0 ? Fixed : dynamicChannels;
    if (inside == 0)
        for (int c = 0; c < channels; ++c)
            out[c] = T(0);
    else if (inside == 1)
        for (int c = 0; c < channels; ++c)
            out[c] = StoreRule::store<T>(acc[c]);
    else
        for (int c = 0; c < channels; ++c)
            out[c] = StoreRule::store<T>(acc[c] / inside);
}

/// Whether the mapping scales and shifts each axis on its own (no rotation, no shear, no permutation).
bool isAxisAligned(const Eigen::Matrix3d& linear)
{
    // The test against 0.0 is exact. A tiny leftover off the diagonal only selects the general
    // path, which handles any mapping, whereas the separable path would ignore it.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (r != c && linear(r, c) != 0.0)
                return false;
    return true;
}

/// Whether every target index of every axis reads the input index it has, alone and with weight 1.
bool identityTaps(const std::vector<AxisTaps> (&tables)[3])
{
    for (const std::vector<AxisTaps>& table : tables)
        for (std::size_t t = 0; t < table.size(); ++t)
            if (table[t].count != 1 || table[t].index[0] != static_cast<int>(t) || table[t].weight[0] != 1.0)
                return false;
    return true;
}

/// What the kernel stores where every target pixel reads its own input pixel with weight 1: the value
/// 0 + 1 * v by the store rule, which is v for integer elements (floating ones turn -0 into +0).
template <typename T>
void copyPixels(const T* src, T* dst, std::int64_t n)
{
#pragma omp parallel for schedule(static) if (n > 65536)
    for (std::int64_t i = 0; i < n; ++i)
    {
        if constexpr (std::is_integral_v<T>)
            dst[i] = src[i];
        else
            dst[i] = StoreRule::store<T>(0.0 + static_cast<double>(src[i]));
    }
}

/// The kernel; Fixed > 0 is the channel count known at compile time (0: any count).
template <typename T, int Fixed>
void resampleTyped(const TypedImage<T>& source, TypedImage<T>& target, const Mapping& mapping, bool nearest,
                   bool extendEdges)
{
    const Eigen::Vector3i inSize(source.width(), source.height(), source.slices());
    const Eigen::Vector3i outSize(target.width(), target.height(), target.slices());
    const int channels = source.channels();
    const T* src = source.pointer();
    T* dst = target.pointer();
    const size_t rowStride = static_cast<size_t>(inSize.x()) * static_cast<size_t>(channels);
    const size_t sliceStride = rowStride * static_cast<size_t>(inSize.y());
    const size_t samplesPerPixel = mapping.samples[0].size() * mapping.samples[1].size() * mapping.samples[2].size();
    // Rough number of values to sum, used below to keep small images on one thread.
    const size_t work = voxelCount(outSize) * samplesPerPixel * static_cast<size_t>(channels);

    // Axis-aligned mappings (the usual case: new spacing or dimensions, same orientation) are separable: the
    // taps of every row, column and slice are computed once.
    const bool separable = isAxisAligned(mapping.linear);
    std::vector<AxisTaps> tables[3];
    if (separable)
    {
        for (int a = 0; a < 3; ++a)
        {
            // The samples of one target index lie next to each other in the table. With 2 samples
            // per pixel, sample 1 of pixel 3 is entry 3 * 2 + 1 = 7, and the loops below index the
            // tables in this way.
            tables[a].reserve(static_cast<size_t>(outSize[a]) * mapping.samples[a].size());
            for (int t = 0; t < outSize[a]; ++t)
                for (double s : mapping.samples[a])
                    tables[a].push_back(axisTaps(mapping.linear(a, a) * (t + s) + mapping.offset[a], inSize[a], nearest,
                                                 extendEdges));
        }
    }

    // Equal sizes are required besides identity taps: a smaller target that starts at the same
    // corner also reads its own indices, but its rows are shorter, so a flat copy would misplace
    // them.
    if (separable && samplesPerPixel == 1 && inSize == outSize && identityTaps(tables))
    {
        copyPixels(src, dst, std::int64_t(outSize.x()) * outSize.y() * outSize.z() * channels);
        return;
    }

#pragma omp parallel if (work > 65536)
    {
        // Declared inside the parallel region so that each thread sums into its own buffer,
        // allocated once per thread and not once per pixel. A fixed channel count uses the array
        // on the stack and leaves the vector empty.
        std::vector<double> accStorage(Fixed > 0 ? 0 : static_cast<size_t>(channels));
        double accFixed[Fixed > 0 ? Fixed : 1];
        double* acc = Fixed > 0 ? accFixed : accStorage.data();
#pragma omp for collapse(2) schedule(static)
        // Both loops are shared out together, so an image with a single slice is still divided
        // among the threads by rows.
        for (int z = 0; z < outSize.z(); ++z)
        {
            for (int y = 0; y < outSize.y(); ++y)
            {
                // Derived from z and y and not carried over from the previous row, since a thread
                // can begin at any row.
                T* out = dst + (static_cast<size_t>(z) * static_cast<size_t>(outSize.y()) + static_cast<size_t>(y)) *
                                   static_cast<size_t>(outSize.x()) * static_cast<size_t>(channels);
                for (int x = 0; x < outSize.x(); ++x, out += channels)
                {
                    std::fill(acc, acc + channels, 0.0);
                    int inside = 0;
                    if (separable)
                    {
                        const size_t nx = mapping.samples[0].size(), ny = mapping.samples[1].size(),
                                     nz = mapping.samples[2].size();
                        for (size_t k = 0; k < nz; ++k)
                        {
                            // A sample outside the input along one axis is outside altogether.
                            // Testing z first, then y, skips the inner loops for a whole group of
                            // samples at once.
                            const AxisTaps& tz = tables[2][static_cast<size_t>(z) * nz + k];
                            if (!tz.count)
                                continue;
                            for (size_t j = 0; j < ny; ++j)
                            {
                                const AxisTaps& ty = tables[1][static_cast<size_t>(y) * ny + j];
                                if (!ty.count)
                                    continue;
                                for (size_t i = 0; i < nx; ++i)
                                {
                                    const AxisTaps& tx = tables[0][static_cast<size_t>(x) * nx + i];
                                    if (!tx.count)
                                        continue;
                                    // Counted per sample and not per tap: one linear read of up to
                                    // 8 voxels adds 1, as its weights already sum to 1.
                                    ++inside;
                                    accumulate<Fixed>(src, tx, ty, tz, rowStride, sliceStride, channels, acc);
                                }
                            }
                        }
                    }
                    else
                    {
                        for (double sz : mapping.samples[2])
                            for (double sy : mapping.samples[1])
                                for (double sx : mapping.samples[0])
                                {
                                    // Rotation or shear makes each input coordinate depend on all
                                    // three target indices, so no tables can be shared and every
                                    // sample needs the full product and its own taps.
                                    const Eigen::Vector3d c = mapping.linear * Eigen::Vector3d(x + sx, y + sy, z + sz) +
                                                              mapping.offset;
                                    const AxisTaps tx = axisTaps(c.x(), inSize.x(), nearest, extendEdges);
                                    const AxisTaps ty = axisTaps(c.y(), inSize.y(), nearest, extendEdges);
                                    const AxisTaps tz = axisTaps(c.z(), inSize.z(), nearest, extendEdges);
                                    if (!tx.count || !ty.count || !tz.count)
                                        continue;
                                    ++inside;
                                    accumulate<Fixed>(src, tx, ty, tz, rowStride, sliceStride, channels, acc);
                                }
                    }
                    writePixel<Fixed>(out, acc, inside, channels);
                }
            }
        }
    }
}

// Finiteness is tested separately because an infinite spacing would pass the test for values above
// 0.
bool validGrid(const ImageDescriptor& d)
{
    return d.width() > 0 && d.height() > 0 && d.slices() > 0 && d.spacing().allFinite() &&
           (d.spacing().array() > 0.0).all();
}

} // namespace

// Only the pointers are kept, so both sets have to exist until compute() has run. A null reference
// leaves the grid to the target settings.
ImageResamplingAlgorithm::ImageResamplingAlgorithm(const SharedImageSet* input, const SharedImageSet* reference)
    : m_input(input)
    , m_reference(reference)
{
    describeParameters();
}

ImageResamplingAlgorithm::ImageResamplingAlgorithm(const SharedImageSet* input,
                                                   std::vector<ImageDescriptorWorld> targets)
    : m_input(input)
    , m_targets(std::move(targets))
{
    describeParameters();
}

// Gives the parameters their value names, limits and effect texts. An effect returns an empty
// string where its setting counts, and otherwise the reason why it has no influence. The lambdas
// hold this and read the members when they are called, so the answers follow later changes to the
// settings, and the object must outlive them at the same address.
void ImageResamplingAlgorithm::describeParameters()
{
    // The modes are enumerations of the values they list, in the order of their numbers.
    p_interpolationMode.setType(PropertiesDetail::Enumeration);
    p_interpolationMode.setAttribute("values", "Nearest,Linear");
    p_reductionMode.setType(PropertiesDetail::Enumeration);
    p_reductionMode.setAttribute("values", "Lookup,Average");
    p_targetMode.setType(PropertiesDetail::Enumeration);
    p_targetMode.setAttribute("values", "KeepGrid,TargetSpacing,TargetDimensions");
    // A grid has a spacing and a voxel count above 0 along every axis.
    p_targetSpacing.setFiniteOnly();
    p_targetSpacing.setOnlyAbove(0.0);
    p_targetDimensions.setOnlyAbove(0.0);

    // The target settings give the grid only where no reference set and no target descriptors give it, each in its
    // own mode.
    const auto gridGiven = [this] {
        return m_reference || !m_targets.empty()
                   ? std::string(m_reference ? "the grid is that of the reference set, whatever the target settings"
                                             : "the grids are the target descriptors, whatever the target settings")
                   : std::string();
    };
    p_targetMode.addEffect({"used only without a reference set",
                            [gridGiven](const Properties&, const std::string&) { return gridGiven(); }});
    // The returned effect is used after this function has ended, so it holds copies of the mode
    // and of gridGiven, not references to them.
    const auto inMode = [this, gridGiven](TargetMode mode) {
        return SettingEffect{fmt::format("used only with targetMode: {}", int(mode)),
                             [this, gridGiven, mode](const Properties&, const std::string&) {
                                 if (std::string given = gridGiven(); !given.empty())
                                     return given;
                                 return p_targetMode.value() == mode
                                            ? std::string()
                                            : fmt::format("it is used only with 'targetMode: {}', and the mode is {}",
                                                          int(mode), p_targetMode.value());
                             }};
    };
    // Every run is computed on the CPU: the device choice is kept for callers that choose one, and changes nothing.
    p_forceCPU.addEffect({"not used: every run is computed on the CPU",
                          [](const Properties&, const std::string&) {
                              return std::string("every run of the resampling is computed on the CPU, whatever this "
                                                 "setting");
                          },
                          false, true});
    p_targetSpacing.addEffect(inMode(TargetSpacing));
    p_preserveExtent.addEffect(inMode(TargetSpacing));
    p_targetDimensions.addEffect(inMode(TargetDimensions));

    // Where the target settings keep the grid, every output pixel is an input pixel: nothing is interpolated, and no
    // pixel covers several. Only linear interpolation averages.
    const auto gridKept = [this] {
        // Any mode number other than these two counts as keeping the grid, which matches
        // targetGrid(), where such a mode changes neither dimensions nor spacing.
        return !m_reference && m_targets.empty() && p_targetMode.value() != TargetSpacing &&
                       p_targetMode.value() != TargetDimensions
                   ? std::string("the images keep their grid (targetMode: 0), where no value is interpolated")
                   : std::string();
    };
    p_interpolationMode.addEffect({"used only where the grid changes",
                                   [gridKept](const Properties&, const std::string&) { return gridKept(); }});
    // Only a grid that reaches beyond the image reads points outside it, which extendEdges takes from its edges.
    p_extendEdges.addEffect({"used only where the grid changes", [gridKept](const Properties&, const std::string&) {
                                 return gridKept().empty() ? std::string()
                                                           : std::string("the images keep their grid (targetMode: 0), "
                                                                         "where no point outside them is read");
                             }});
    p_reductionMode.addEffect(
        {"used only with interpolationMode: 1, where the grid changes",
         [this, gridKept](const Properties&, const std::string&) {
             if (std::string kept = gridKept(); !kept.empty())
                 return kept;
             return p_interpolationMode.value() == 0
                        ? std::string("it is used only with 'interpolationMode: 1' (the nearest pixel is taken as it "
                                      "is)")
                        : std::string();
         }});
}

ImageResamplingAlgorithm::~ImageResamplingAlgorithm() = default;

// The first set is the input and an optional second one the reference, so their order matters.
// With created null the data is only tested; otherwise the caller gets an object made with new and
// has to delete it.
bool ImageResamplingAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    if (data.size() != 1 && data.size() != 2)
        return false;
    std::vector<const SharedImageSet*> sets;
    for (Data* d : data)
    {
        const auto* set = dynamic_cast<const SharedImageSet*>(d);
        if (!set)
            return false;
        sets.push_back(set);
    }
    if (created)
        *created = new ImageResamplingAlgorithm(sets[0], sets.size() == 2 ? sets[1] : nullptr);
    return true;
}

// Explicit targets take precedence over the reference in compute(), so keepReference has an
// influence only while targets is empty. The old target list is replaced in any case, even by an
// empty one.
void ImageResamplingAlgorithm::setInput(const SharedImageSet* input, std::vector<ImageDescriptorWorld> targets,
                                        bool keepReference)
{
    m_input = input;
    m_targets = std::move(targets);
    if (!keepReference)
        m_reference = nullptr;
}

// Switches the mode as well, since targetGrid() reads the spacing only in that mode.
void ImageResamplingAlgorithm::setTargetSpacing(const Eigen::Vector3d& spacing)
{
    p_targetSpacing = spacing;
    p_targetMode = TargetSpacing;
}

void ImageResamplingAlgorithm::setTargetDimensions(const Eigen::Vector3i& dimensions)
{
    p_targetDimensions = dimensions;
    p_targetMode = TargetDimensions;
}

// The grid begins as a copy of the source and so keeps its placement; only dimensions and spacing
// are replaced. Settings that cannot form a grid return a default descriptor, and compute() tests
// the result with validGrid() before using it.
ImageDescriptorWorld ImageResamplingAlgorithm::targetGrid(const ImageDescriptorWorld& source) const
{
    ImageDescriptorWorld grid = source;
    const Eigen::Vector3d extent = source.extent();
    Eigen::Vector3i dims = source.dimensions();
    Eigen::Vector3d spacing = source.spacing();
    if (p_targetMode.value() == TargetSpacing)
    {
        const Eigen::Vector3d& wanted = p_targetSpacing.value();
        for (int a = 0; a < 3; ++a)
        {
            if (!(wanted[a] > 0.0) || !std::isfinite(wanted[a]))
                return ImageDescriptorWorld();
            const double count = std::round(extent[a] / wanted[a]);
            // Compared as a double before the cast below, because converting a value beyond the
            // range of int is undefined. The negated form also refuses NaN.
            if (!(count < static_cast<double>(std::numeric_limits<int>::max())))
                return ImageDescriptorWorld();
            // A 2-D image (one slice) stays one: its thickness is no extent to fill with slices.
            dims[a] = a == 2 && source.dimension() <= 2 ? 1 : std::max(1, static_cast<int>(count));
            // An extent of 100 at a wanted spacing of 3 gives 33 pixels. Preserving the extent
            // stretches the spacing to 100 / 33, about 3.03; otherwise it stays 3 and the grid
            // covers 99.
            spacing[a] = p_preserveExtent.value() ? extent[a] / dims[a] : wanted[a];
        }
    }
    else if (p_targetMode.value() == TargetDimensions)
    {
        const Eigen::Vector3i& wanted = p_targetDimensions.value();
        if ((wanted.array() <= 0).any())
            return ImageDescriptorWorld();
        dims = wanted;
        // Here the dimensions are fixed and the spacing follows from them: an extent of 100 over
        // 50 pixels gives 2.
        for (int a = 0; a < 3; ++a)
            spacing[a] = extent[a] / dims[a];
    }
    grid.setDimensions(dims);
    grid.setSpacing(spacing, source.isMetric());
    return grid;
}

// Works from its arguments alone and reads none of the settings. Returns null if a grid is
// invalid, if the source geometry and the pixels differ in dimensions, or if the mapping or the
// output descriptor cannot be used.
std::unique_ptr<MemImage> ImageResamplingAlgorithm::resampleImage(const MemImage& source,
                                                                  const ImageDescriptorWorld& sourceGeometry,
                                                                  const ImageDescriptorWorld& target,
                                                                  InterpolationMode interpolation,
                                                                  ReductionMode reduction, bool extendEdges)
{
    const ImageDescriptor& in = source.descriptor();
    if (!validGrid(in) || !validGrid(target) || sourceGeometry.dimensions() != in.dimensions())
        return nullptr;

    // Target pixel -> world -> source pixel. The source geometry gives the placement and spacing, the memory
    // image the pixels.
    ImageDescriptorWorld placed(in, sourceGeometry.matrixToWorld());
    placed.setSpacing(sourceGeometry.spacing(), sourceGeometry.isMetric());
    const Eigen::Matrix4d toSource = placed.worldToPixelMatrix() * target.pixelToWorldMatrix();
    // A degenerate placement can yield infinite or NaN entries, which would make every read
    // position meaningless.
    if (!toSource.allFinite())
        return nullptr;

    Mapping mapping;
    mapping.linear = toSource.block<3, 3>(0, 0);
    mapping.offset = toSource.block<3, 1>(0, 3);
    const bool nearest = interpolation == InterpolationMode::Nearest;
    int counts[3] = {1, 1, 1};
    // Nearest reads keep one sample per target pixel whatever the reduction, so they bring in no
    // mixed values, which matters for label images.
    if (!nearest && reduction == Average)
    {
        // A target pixel spanning r input pixels along an axis is averaged over ceil(r) samples along it.
        for (int a = 0; a < 3; ++a)
        {
            // One pixel against one pixel has no neighbours to average, however much the two
            // thicknesses differ.
            if (target.dimensions()[a] == 1 && in.dimensions()[a] == 1)
                continue;
            // Length of the step in source pixels when the target index grows by 1 along this
            // axis, which holds for rotated grids too. Going from 1 mm to 2.5 mm gives 2.5 and so
            // 3 samples. Subtracting kSnap keeps a ratio just above 2 through rounding from taking
            // 3, and the limit of 64 bounds the work per axis.
            const double ratio = mapping.linear.col(a).norm();
            if (ratio > 1.0 + kSnap)
                counts[a] = static_cast<int>(std::min(64.0, std::ceil(ratio - kSnap)));
        }
    }
    // Spreads the samples evenly around the pixel centre: one sample lies at 0, two lie at -0.25
    // and 0.25. Each axis gets at least one, so the product of the counts is never 0.
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < counts[a]; ++i)
            mapping.samples[a].push_back((i + 0.5) / counts[a] - 0.5);

    ImageDescriptor outDescriptor(in.pixelType(), target.dimensions(), in.channels());
    outDescriptor.setSpacing(target.spacing(), target.isMetric());
    // The kernel averages stored values. As the weights sum to 1, passing on shift and scale gives
    // the same real values as interpolating those directly.
    outDescriptor.setShiftScale(in.shift(), in.scale());
    if (!outDescriptor.isValid())
        return nullptr;
    std::unique_ptr<MemImage> output = MemImage::create(outDescriptor);

    Utils::dispatchPixelType(
        in.pixelType(),
        [&](auto type) {
            using T = typename decltype(type)::type;
            // Both casts fit because T was chosen from the pixel type of the input, and the output
            // was created with that same type.
            const auto& typedSource = *TypedImage<T>::cast(&source);
            auto& typedOutput = *TypedImage<T>::cast(output.get());
            // Single-channel images get a kernel whose channel loop is fixed at one pass; the
            // others take the count at run time.
            if (in.channels() == 1)
                resampleTyped<T, 1>(typedSource, typedOutput, mapping, nearest, extendEdges);
            else
                resampleTyped<T, 0>(typedSource, typedOutput, mapping, nearest, extendEdges);
        },
        [] {});
    return output;
}

void ImageResamplingAlgorithm::compute()
{
    m_output.reset();
    if (!m_input || m_input->empty())
    {
        Log::write(Log::Error, kResamplingCategory, "No input images to resample.");
        setStatus(IncompleteInput);
        return;
    }

    // Works on a copy, so the grids of the reference do not end up in m_targets, where a later run
    // would take them for explicit targets.
    std::vector<ImageDescriptorWorld> targets = m_targets;
    if (targets.empty() && m_reference)
        for (int i = 0; i < m_reference->size(); ++i)
            targets.push_back(placedGeometry(*m_reference, i));

    const int images = m_input->size();
    const int count = targets.empty() ? images : static_cast<int>(targets.size());
    // One image can go onto many grids and many images onto one grid; otherwise the counts must be
    // equal. 5 images accept 1 or 5 targets but not 3.
    if (!targets.empty() && images != count && images != 1 && count != 1)
    {
        Log::write(Log::Error, kResamplingCategory,
                   "Number of target descriptors ({}) does not fit the number of images ({}).", targets.size(), images);
        setStatus(IncompleteInput);
        return;
    }
    // 1 image with 4 targets gives 4 outputs, and so do 4 images with 1 target.
    const int outputs = std::max(images, count);

    std::unique_ptr<SharedImageSet> output;
    if (p_keepAttributes.value())
        output = m_input->clone(SharedImageSet::NoImages);
    else
    {
        // Without the attributes the set starts out new, and only the modality is taken over from
        // the input.
        output = std::make_unique<SharedImageSet>();
        output->setModality(m_input->modality());
    }

    // Mode numbers outside the listed values are still mapped: anything but 0 reads linearly, and
    // anything but Average takes a single sample.
    const auto interpolation = static_cast<InterpolationMode>(p_interpolationMode.value() == 0 ? 0 : 1);
    const auto reduction = static_cast<ReductionMode>(p_reductionMode.value() == Average ? Average : Lookup);
    for (int k = 0; k < outputs; ++k)
    {
        // A single image is the source for every target. In the other cases output k comes from
        // image k.
        const int frame = images == 1 ? 0 : k;
        SharedImage* image = m_input->get(frame);
        const MemImage* pixels = image ? image->mem() : nullptr;
        if (!pixels)
        {
            Log::write(Log::Error, kResamplingCategory, "Image {} has no pixels to resample.", frame);
            setStatus(IncompleteInput);
            return;
        }
        const ImageDescriptorWorld geometry = placedGeometry(*m_input, frame);
        const ImageDescriptorWorld target = targets.empty()       ? targetGrid(geometry)
                                            : targets.size() == 1 ? targets[0]
                                                                  : targets[static_cast<size_t>(k)];
        // Only grids made from the settings are tested here, so that the message can blame the
        // settings. Given targets are tested in resampleImage(), which returns null for an invalid
        // one.
        if (targets.empty() && !validGrid(target))
        {
            Log::write(Log::Error, kResamplingCategory, "The target settings give no valid grid for image {}.", frame);
            setStatus(Error);
            return;
        }
        std::unique_ptr<MemImage> resampled = resampleImage(*pixels, geometry, target, interpolation, reduction,
                                                            p_extendEdges.value());
        if (!resampled)
        {
            Log::write(Log::Error, kResamplingCategory, "Cannot resample image {} onto a grid of {} x {} x {} pixels.",
                       frame, target.width(), target.height(), target.slices());
            setStatus(Error);
            return;
        }
        auto shared = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(resampled)));
        // The pixels now lie on the target grid, so the image takes the placement of the target
        // and not that of its source.
        shared->setMatrixToWorld(target.matrixToWorld());
        shared->setModality(image->modality());
        output->add(shared);
        // Timestamps are passed on only when each output has its own input image; one image spread
        // over several targets would repeat the same time.
        if (images == outputs && m_input->hasTimestamps())
            output->setTimestamp(k, m_input->timestamp(frame));
    }
    // Any error above returns before this point, so a run either delivers all its images or leaves
    // m_output empty.
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList ImageResamplingAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith
