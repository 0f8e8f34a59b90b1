/*
 * Compares the image sets of a data item with configured expectations and reports deviations,
 * handing each set back untouched. Processing an item first picks a reference image set, then runs
 * the base class's processing; each image set that arrives is routed to the input checks or the
 * label checks by its target tag. Every check hands a finished message and a verdict to one
 * function, which decides between logging and raising the error. Label values come from a scan
 * over the stored pixels, split among threads for large frames. The reference is shared state that
 * lives just as long as one item's processing.
 */
#include <RavelithML/operations/labelmaps/CheckDataOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/imagemath/PixelTypes.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <type_traits>
#include <unordered_set>

namespace Ravelith::ML {

namespace {

// Log category of the messages about failed checks and about saving the offending set.
constexpr const char* kCheckDataCategory = "ML.CheckDataOperation";

/// text + number + text, the number as a default string stream writes it (doubles with 6 significant digits).
template <typename N>
std::string buildString(const std::string& before, N number, const std::string& after)
{
    // For example, "Input has ", 3 and " images." give "Input has 3 images.", and a scale of
    // 0.1234567 is shown as 0.123457, so a value very close to the expected one can look equal to
    // it in the message.
    std::ostringstream stream;
    stream << before << number << after;
    return stream.str();
}

/// A size vector as "512 512   1": right-aligned to the widest entry, one blank between entries.
std::string sizeText(const Eigen::Vector3i& size)
{
    std::ostringstream stream;
    // The vector is a column, so each entry is a row of its own and the row separator, the last
    // argument, is what stands between the entries. Alignment comes from the flags value 0.
    stream << size.format(Eigen::IOFormat(4, 0, "", " "));
    return stream.str();
}

// An all-zero spacing means that the spacing check is off. The test is made per component, so (0,
// 0, 1) already counts as configured.
bool isZeroVector(const Eigen::Vector3d& v)
{
    return (v.array().abs() <= 1e-12).all();
}

/// Whether the upper-left 3×3 block of the matrix is the identity (a translation is allowed).
bool hasNoRotation(const Eigen::Matrix4d& m)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            // The diagonal is compared with 1 and the rest with 0, so scaling or mirroring fails
            // as well: a diagonal entry of -1 is off by 2, far beyond the tolerance of 1e-12.
            const double x = m(r, c);
            if (r == c ? std::abs(x - 1.0) > 1e-12 * std::min(std::abs(x), 1.0) : std::abs(x) > 1e-12)
                return false;
        }
    return true;
}

// Outcome of scanning one label frame. The entries of the first member run parallel to the
// configured value list, so index k in one belongs to index k in the other.
struct ValueScan
{
    std::vector<std::int64_t> found; ///< per listed value: not 0 when it was met
    std::uint64_t unexpected = 0;
};

/// Marks the listed values met in count stored values and counts the others that are neither listed nor 0 (NaN
/// counts as unexpected), comparing real values (stored / scale − shift) exactly. Without a mapping the stored
/// value is the real value, and the division is skipped.
template <bool Mapped, std::size_t Fixed = 0, typename T>
void scanRange(const T* values, std::size_t count, double scale, double shift, const double* listed,
               std::size_t listSize, std::int64_t* found, std::uint64_t& unexpected)
{
    // A short list known at compile time lets the compiler unroll the comparisons.
    const std::size_t n = Fixed ? Fixed : listSize;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Division comes before the subtraction: with scale 2 and shift 1, a stored 6 stands for 6
        // / 2 - 1 = 2, and it is this 2 that is looked up in the list.
        const double v = Mapped ? static_cast<double>(values[i]) / scale - shift : static_cast<double>(values[i]);
        bool listedValue = false;
        // The loop goes on after a match so that duplicates in the list are all marked. With {1,
        // 1}, stopping early would leave the second entry at 0 and have it reported as missing.
        for (std::size_t k = 0; k < n; ++k)
            if (v == listed[k])
            {
                found[k] = 1;
                listedValue = true;
            }
        // Zero is accepted without being listed. NaN equals nothing, so it passes both tests and
        // is counted.
        if (!listedValue && v != 0.0)
            ++unexpected;
    }
}

/// Which listed values a label frame holds, and how many voxel-channels hold a value neither listed nor 0. The
/// slices are shared among threads in contiguous blocks when the work is large; each thread marks and counts on
/// its own and the results are merged afterwards.
ValueScan scanValues(SharedImage& frame, const std::vector<int>& values)
{
    const ImageDescriptor& d = frame.descriptor();
    const int W = d.width(), H = d.height(), S = d.slices(), C = d.channels();
    const double scale = d.scale(), shift = d.shift();
    // With scale 1 and shift 0, stored and real values coincide, which allows the cheaper unmapped
    // comparison.
    const bool mapped = !(scale == 1.0 && shift == 0.0);
    const std::size_t n = values.size();
    // Every int is exactly representable as a double, so the equality tests lose nothing through
    // this conversion.
    const std::vector<double> listed(values.begin(), values.end());
    // Channels are interleaved into the slice length, so one slice is a contiguous run of width ×
    // height × channels values and slice z starts at z times this size.
    const std::size_t sliceSize = std::size_t(W) * std::size_t(H) * std::size_t(C);

    ValueScan result;
    result.found.assign(n, 0);
    // Estimated number of comparisons, computed in 64 bits. A 512 × 512 × 100 frame with one
    // channel and two listed values gives 52,428,800 and runs in parallel; a single 256 × 256
    // slice with three values gives 196,608 and stays on one thread.
    const std::int64_t work = std::int64_t(W) * H * std::int64_t(n) * S * C;
    const bool parallel = static_cast<double>(work) > 1000000.0;
    const MemImage* memory = frame.mem();

    // The lambda is instantiated per pixel type, with T as the stored type, so the inner loops
    // work on typed data without a branch per voxel.
    ImageMath::dispatchPixelType(static_cast<int>(memory->descriptor().pixelType()), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* data = static_cast<const T*>(memory->data());
        if constexpr (sizeof(T) <= 2 && std::is_integral_v<T>)
        {
            // Few possible stored values: count them, then judge every value met once.
            constexpr std::size_t kinds = std::size_t(1) << (8 * sizeof(T));
            using Unsigned = std::make_unsigned_t<T>;
            // One bin per bit pattern: 256 for 8-bit and 65,536 for 16-bit types.
            std::vector<std::uint64_t> histogram(kinds, 0);
#pragma omp parallel if (parallel)
            {
                // Each thread counts into its own histogram, so the hot loop needs no locking; the
                // critical section is entered once per thread for the merge.
                std::vector<std::uint64_t> local(kinds, 0);
#pragma omp for schedule(static)
                for (int z = 0; z < S; ++z)
                {
                    // Read as unsigned so that the value can serve directly as an index. A signed
                    // 8-bit -1 lands in bin 255 instead of before the start of the array.
                    const Unsigned* slice = reinterpret_cast<const Unsigned*>(data) + std::size_t(z) * sliceSize;
                    std::uint64_t* counts = local.data();
                    for (std::size_t i = 0; i < sliceSize; ++i)
                        ++counts[slice[i]];
                }
#pragma omp critical(RavelithCheckDataMerge)
                for (std::size_t b = 0; b < kinds; ++b)
                    histogram[b] += local[b];
            }
            // Runs after the parallel region has ended and the histogram is complete, which is why
            // it may write to the result directly.
            for (std::size_t b = 0; b < kinds; ++b)
                if (histogram[b] != 0)
                {
                    // Undoes the unsigned view used for counting: for a signed 8-bit type, bin 255
                    // becomes -1 again before it is mapped and compared.
                    const T stored = static_cast<T>(static_cast<Unsigned>(b));
                    // The scan sees one value here, so this ends as 0 or 1 and acts as a flag; the
                    // bin's count supplies the weight. A stray 7 held by 40 voxels adds 40.
                    std::uint64_t unexpected = 0;
                    if (mapped)
                        scanRange<true>(&stored, 1, scale, shift, listed.data(), n, result.found.data(), unexpected);
                    else
                        scanRange<false>(&stored, 1, scale, shift, listed.data(), n, result.found.data(), unexpected);
                    if (unexpected)
                        result.unexpected += histogram[b];
                }
            // Leaves just the lambda; the result is returned by the enclosing function.
            return;
        }
#pragma omp parallel if (parallel)
        {
            // Wider integers and floating-point types have too many possible values for a
            // histogram, so every voxel is compared with the list. Marks and count are private to
            // the thread until the merge.
            std::vector<std::int64_t> found(n, 0);
            std::uint64_t unexpected = 0;
#pragma omp for schedule(static)
            for (int z = 0; z < S; ++z)
            {
                const T* slice = data + std::size_t(z) * sliceSize;
                // Turns the two tag objects back into template arguments, so the mapping choice
                // and the list length are fixed at compile time inside the scan.
                auto scan = [&](auto mappedTag, auto fixedTag) {
                    scanRange<decltype(mappedTag)::value, decltype(fixedTag)::value>(slice, sliceSize, scale, shift,
                                                                                     listed.data(), n, found.data(),
                                                                                     unexpected);
                };
                auto withList = [&](auto mappedTag) {
                    // Lists of one to four values get their own instantiation. Any other length
                    // passes 0, which makes the scan use the run-time length.
                    switch (n)
                    {
                        case 1: scan(mappedTag, std::integral_constant<std::size_t, 1>{}); break;
                        case 2: scan(mappedTag, std::integral_constant<std::size_t, 2>{}); break;
                        case 3: scan(mappedTag, std::integral_constant<std::size_t, 3>{}); break;
                        case 4: scan(mappedTag, std::integral_constant<std::size_t, 4>{}); break;
                        default: scan(mappedTag, std::integral_constant<std::size_t, 0>{}); break;
                    }
                };
                if (mapped)
                    withList(std::true_type{});
                else
                    withList(std::false_type{});
            }
#pragma omp critical(RavelithCheckDataMerge)
            {
                // A value counts as found when at least one thread met it, hence the bitwise or;
                // the unexpected counts are summed.
                for (std::size_t k = 0; k < n; ++k)
                    result.found[k] |= found[k];
                result.unexpected += unexpected;
            }
        }
    });
    return result;
}

} // namespace

// The initialisers give each parameter its name and neutral default, and the body then applies the
// arguments. Everything is passed to the base class because both inputs and labels are examined
// here.
CheckDataOperation::CheckDataOperation(int numDimensions, int numImages, int numChannels, std::string dataType,
                                       const Eigen::Vector3i& dimensions, const Eigen::Vector3d& spacing,
                                       bool labelMatchInput, std::string labelType, std::vector<int> labelValues,
                                       const Eigen::Vector3i& labelDimensions, int labelChannels,
                                       bool checkRotationMatrix, bool checkDeformation, bool checkShiftScale,
                                       bool failOnError, std::string savePathOnError, bool checkLabelValuesAreSubset)
    : Operation("CheckDataOperation", Everything)
    , p_numDimensions("num_dimensions", 0, this)
    , p_numImages("num_images", 0, this)
    , p_numChannels("num_channels", 0, this)
    , p_dataType("data_type", std::string(), this)
    , p_dimensions("dimensions", Eigen::Vector3i::Zero(), this)
    , p_spacing("spacing", Eigen::Vector3d::Zero(), this)
    , p_labelMatchInput("label_match_input", false, this)
    , p_labelType("label_type", std::string(), this)
    , p_labelValues("label_values", std::vector<int>(), this)
    , p_checkLabelValuesAreSubset("check_label_values_are_subset", false, this)
    , p_labelDimensions("label_dimensions", Eigen::Vector3i::Zero(), this)
    , p_labelChannels("label_channels", 0, this)
    , p_checkRotationMatrix("check_rotation_matrix", false, this)
    , p_checkDeformation("check_deformation", false, this)
    , p_checkShiftScale("check_shift_scale", false, this)
    , p_failOnError("fail_on_error", true, this)
    , p_savePathOnError("save_path_on_error", std::string(), this)
{
    p_spacing.setFiniteOnly();
    // The value scan reads the frame's pixels from main memory.
    setComputingDevice(ComputingDevice::ForceCPU);
    p_numDimensions.setValue(numDimensions);
    p_numImages.setValue(numImages);
    p_numChannels.setValue(numChannels);
    p_dataType.setValue(dataType);
    p_dimensions.setValue(dimensions);
    p_spacing.setValue(spacing);
    p_labelMatchInput.setValue(labelMatchInput);
    p_labelType.setValue(labelType);
    p_labelValues.setValue(labelValues);
    p_labelDimensions.setValue(labelDimensions);
    p_labelChannels.setValue(labelChannels);
    p_checkRotationMatrix.setValue(checkRotationMatrix);
    p_checkDeformation.setValue(checkDeformation);
    p_checkShiftScale.setValue(checkShiftScale);
    p_failOnError.setValue(failOnError);
    p_savePathOnError.setValue(savePathOnError);
    p_checkLabelValuesAreSubset.setValue(checkLabelValuesAreSubset);
    // The checked set is saved before a failed check raises its error, which only "fail_on_error" raises.
    p_savePathOnError.addEffect(usedOnlyWith("fail_on_error: true", [this] { return p_failOnError.value(); }));
}

CheckDataOperation::~CheckDataOperation() = default;

// Determines the reference before any set is checked, since a label may come ahead of its image in
// the item. The reference is a member, so one operation object must handle one item at a time.
void CheckDataOperation::process(DataItem& item)
{
    // Clears the reference in its destructor, so it is dropped even when a failed check leaves
    // this function by an exception. Otherwise labels checked later could be compared with an
    // image of an earlier item.
    struct ClearReference
    {
        std::shared_ptr<SharedImageSet>& reference;
        ~ClearReference() { reference.reset(); }
    } clear{m_reference};

    // The first input image element in item order is the reference.
    m_reference.reset();
    std::unordered_set<const DataElement*> seen;
    for (const auto& [name, element] : item.elements())
    {
        const auto* image = dynamic_cast<const ImageElement*>(element.get());
        // Skips elements that are not images, image elements already met under another name, and
        // targets. If nothing remains, the reference stays empty and grid matching is skipped with
        // a warning.
        if (!image || !seen.insert(image).second || image->isTarget())
            continue;
        m_reference = image->sis();
        break;
    }
    Operation::process(item);
}

// Sends target sets to the label checks and all others to the input checks, and returns the very
// pointer it was given. A null set passes through unchecked.
std::shared_ptr<SharedImageSet> CheckDataOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images)
        return images;
    if (isTarget(*images))
        checkLabel(images);
    else
        checkInput(images);
    return images;
}

std::optional<std::string> CheckDataOperation::checkType(PixelType type, bool label) const
{
    // The configured name is compared literally with the words below, so "uint8" can match while
    // "UINT8" fails for every pixel type. An empty name switches the check off.
    const std::string& wanted = label ? p_labelType.value() : p_dataType.value();
    if (wanted.empty())
        return std::nullopt;
    const char* word = nullptr;
    switch (static_cast<int>(type))
    {
        case 5120: word = "int8"; break;
        case 5121: word = "uint8"; break;
        case 5122: word = "int16"; break;
        case 5123: word = "uint16"; break;
        case 5124: word = "int32"; break;
        case 5125: word = "uint32"; break;
        case 5126: word = "float"; break;
        case 5130: word = "double"; break;
        // A type outside the table fails whatever name is configured.
        default: return std::string("image has unknown type");
    }
    if (wanted == word)
        return std::nullopt;
    return "image type is '" + std::string(word) + "'";
}

// The single place where a failed check takes effect. Callers ignore the returned value, so with
// "fail_on_error" off the remaining checks still run and one set can log several messages.
bool CheckDataOperation::checkCondition(const std::string& message, bool condition,
                                        const std::shared_ptr<SharedImageSet>& images) const
{
    if (condition)
        return true;
    if (!p_failOnError.value())
    {
        Log::write(Log::Error, kCheckDataCategory, "{}", message);
        return false;
    }
    const std::string& path = p_savePathOnError.value();
    // Reached just when an error is about to be raised. A failure to save is logged and does not
    // replace the error of the check itself.
    if (images && images->size() > 0 && !path.empty())
    {
        // Written exactly where it is configured.
        if (RavelithFile(Filesystem::Path(path)).save(DataList{images.get()}))
            Log::write(Log::Error, kCheckDataCategory, "Saved offending image to {}", path);
        else
            Log::write(Log::Error, kCheckDataCategory, "Failed to save offending image to {}", path);
    }
    // This call must not return, as no value is returned after it.
    throwOperationError(message);
}

void CheckDataOperation::checkInput(const std::shared_ptr<SharedImageSet>& images) const
{
    // The frame count belongs to the set and is checked once; everything else is checked for each
    // frame. Values below 1 leave this check off.
    if (p_numImages.value() >= 1)
        checkCondition(buildString("Input has ", images->size(), " images."), images->size() == p_numImages.value(),
                       images);

    const Eigen::Vector3d& spacing = p_spacing.value();
    const Eigen::Vector3i& dimensions = p_dimensions.value();
    for (int i = 0; i < images->size(); ++i)
    {
        SharedImage* frame = images->get(i);
        const ImageDescriptor& d = frame->descriptor();
        if (p_numDimensions.value() >= 1)
        {
            // Slices are looked at first, then height: 512 × 512 × 1 is 2D, 512 × 1 × 1 is 1D, and
            // 1 × 1 × 40 counts as 3D.
            const int dimension = d.slices() > 1 ? 3 : d.height() > 1 ? 2 : 1;
            checkCondition(buildString("Input is ", dimension, "D."), dimension == p_numDimensions.value(), images);
        }
        if (p_numChannels.value() >= 1)
            checkCondition(buildString("Input has ", d.channels(), " channel."), d.channels() == p_numChannels.value(),
                           images);
        if (!isZeroVector(spacing))
        {
            const Eigen::Vector3d& s = d.spacing();
            // Relative comparison of squared lengths, so 1e-6 allows a deviation of about a
            // thousandth of the spacing vector's length. For an expected (1, 1, 1) the limit is
            // 3e-6: (1.001, 1, 1) differs by 1e-6 and passes, (1.002, 1, 1) differs by 4e-6 and
            // fails.
            const bool close = (s - spacing).squaredNorm() <= 1e-6 * std::min(spacing.squaredNorm(), s.squaredNorm());
            std::ostringstream text;
            text << "Input has spacing (" << s.x() << ", " << s.y() << ", " << s.z() << ").";
            checkCondition(text.str(), close, images);
        }
        const std::optional<std::string> type = checkType(d.pixelType(), false);
        // The message is built in any case; when the type is accepted the empty fallback merely
        // completes a text that is not used.
        checkCondition("Input " + type.value_or(std::string()), !type, images);
        // Only the all-zero vector turns this off. A zero in one component is no wildcard: (512,
        // 512, 0) is compared as it stands.
        if (dimensions != Eigen::Vector3i::Zero())
        {
            std::ostringstream text;
            text << "Input has wrong dimension (" << d.width() << ", " << d.height() << ", " << d.slices() << ").";
            checkCondition(text.str(), d.dimensions() == dimensions, images);
        }
        if (p_checkRotationMatrix.value())
            checkCondition("Input has a rotation matrix.", hasNoRotation(frame->matrix()), images);
        if (p_checkDeformation.value())
        {
            // A frame without a deformation passes, as does one whose deformation is the identity.
            const std::shared_ptr<Deformation> deformation = frame->deformation();
            checkCondition("Input has a deformation.", !deformation || deformation->isIdentity(), images);
        }
        if (p_checkShiftScale.value())
        {
            // Compared exactly, without tolerance: 1 and 0 are the values for which stored and
            // real intensities are identical.
            checkCondition(buildString("Input has scale ", d.scale(), ", expected 1.0."), d.scale() == 1.0, images);
            checkCondition(buildString("Input has shift ", d.shift(), ", expected 0.0."), d.shift() == 0.0, images);
        }
    }
}

// Applies the label expectations to each frame, so every frame has to satisfy them by itself; a
// value present in another frame of the set does not help.
void CheckDataOperation::checkLabel(const std::shared_ptr<SharedImageSet>& images) const
{
    const Eigen::Vector3i& labelDimensions = p_labelDimensions.value();
    const std::vector<int>& values = p_labelValues.value();
    for (int i = 0; i < images->size(); ++i)
    {
        SharedImage* frame = images->get(i);
        const ImageDescriptor& d = frame->descriptor();
        if (p_labelMatchInput.value())
        {
            // Frames are paired by index, which requires equal frame counts. Without a reference,
            // or with differing counts, this check only warns and the others go on.
            if (m_reference && m_reference->size() == images->size())
            {
                const bool compatible =
                    m_reference->get(i)->descriptorWorld().isSpatiallyCompatible(frame->descriptorWorld());
                // Logged before the condition is handed on, because that call may raise the error
                // and the descriptions of both sets would then be lost.
                if (!compatible)
                    Log::write(Log::Error, "", "Image {} / Label {}", m_reference->describe(), images->describe());
                checkCondition("Label descriptor does not match the image descriptor", compatible, images);
            }
            else
                warnOperationUnexpectedBehaviour(
                    "No compatible reference image was found - option 'label_match_input' will be skipped");
        }
        if (p_labelChannels.value() >= 1)
            checkCondition(buildString("Label has ", d.channels(), " channels."),
                           d.channels() == p_labelChannels.value(), images);
        const std::optional<std::string> type = checkType(d.pixelType(), true);
        checkCondition("Input " + type.value_or(std::string()), !type, images);
        if (labelDimensions != Eigen::Vector3i::Zero())
            checkCondition("Label has wrong dimensions: [" + sizeText(d.dimensions()) + "], expected: [" +
                               sizeText(labelDimensions) + "].",
                           d.dimensions() == labelDimensions, images);
        if (p_checkShiftScale.value())
        {
            checkCondition(buildString("Label has scale ", d.scale(), ", expected 1.0."), d.scale() == 1.0, images);
            checkCondition(buildString("Label has shift ", d.shift(), ", expected 0.0."), d.shift() == 0.0, images);
        }
        if (!values.empty())
        {
            // One scan serves both verdicts, missing values and unexpected ones.
            const ValueScan scan = scanValues(*frame, values);
            // With the list {1, 2}, a frame holding 0 and 1 fails for the missing 2 unless the
            // subset option is on. A frame holding 1, 2 and 3 fails either way because of the 3.
            // If 0 is listed, it must occur too when the subset option is off.
            if (!p_checkLabelValuesAreSubset.value())
                for (std::size_t k = 0; k < values.size(); ++k)
                    checkCondition(buildString("Label does not contain value '", values[k],
                                               "'. Use check_label_values_are_subset to only check for unexpected "
                                               "values.\t"),
                                   scan.found[k] != 0, images);
            checkCondition("Label contains unexpected value.", scan.unexpected == 0, images);
        }
    }
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(CheckDataOperation);
