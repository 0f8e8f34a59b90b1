/*
 * Cuts an oriented box out of the input's current image and runs a model on it. compute() calls
 * cropImage(), which builds the box's frame from the two direction vectors, settles spacing and
 * voxel count, makes an empty target image on that grid and resamples the input onto it. The
 * region then goes to the model, or straight to m_output with cropOnly. Both methods set the
 * status to Error at their start and to Success once they have a result, so an early return
 * reports failure by itself.
 */
#include <RavelithML/modelalgorithms/LocalConvolutionalNetworkAlgorithm.h>

#include <RavelithML/algorithms/SettingsReader.h>
#include <RavelithML/model/MachineLearningModel.h>

#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Geometry>

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace Ravelith::ML {

namespace {

constexpr const char* kLocalNetworkCategory = "ML.LocalConvolutionalNetworkAlgorithm";

const Eigen::Vector3d kDefaultForwardVector(0.0, -1.0, 0.0);
const Eigen::Vector3d kDefaultUpVector(0.0, 0.0, 1.0);

template <typename V>
bool isZeroVector(const V& v)
{
    // The cast lets integer and floating vectors share the test. A NaN component fails the
    // comparison, so such a vector does not count as zero.
    return (v.template cast<double>().array().abs() <= 1e-12).all();
}

template <typename V>
std::string eigenRow(const V& v)
{
    std::ostringstream text;
    // Transposed, a column vector prints on one line of the log instead of one row per component.
    text << v.transpose();
    return text.str();
}

} // namespace

LocalConvolutionalNetworkAlgorithm::LocalConvolutionalNetworkAlgorithm(SharedImageSet* input) : m_input(input)
{
    configureDefaults();
}

LocalConvolutionalNetworkAlgorithm::~LocalConvolutionalNetworkAlgorithm() = default;

bool LocalConvolutionalNetworkAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    const std::vector<SharedImageSet*> sets = data.getImages(Data::UNKNOWN, Data::NA);
    if (sets.size() != 1)
        return false;
    // A null created asks for the check alone; otherwise the caller receives a new object through
    // the pointer.
    if (created)
        *created = new LocalConvolutionalNetworkAlgorithm(sets[0]);
    return true;
}

bool LocalConvolutionalNetworkAlgorithm::configure(const Properties* properties)
{
    if (!properties)
        return false;
    // A value that does not read (a position, extent or direction that is not finite among them) keeps its member
    // and is refused by its key; the other keys are still read.
    SettingsReader settings(*properties, kLocalNetworkCategory);
    settings.read("Center", m_center);
    settings.read("ROI", m_roi);
    settings.read("Enforce Size", m_enforceSize);
    settings.read("Target Spacing", m_targetSpacing);
    settings.read("Forward Vector", m_forward);
    settings.read("Up Vector", m_up);
    // The path passes through a local string so that a missing key clears an earlier path.
    std::string path;
    settings.read("Model Config File", path);
    m_modelConfigPath = path;
    return settings.allRead();
}

void LocalConvolutionalNetworkAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("Center", m_center);
    properties->setParam("ROI", m_roi, Eigen::Vector3d::Zero().eval());
    properties->setParam("Enforce Size", m_enforceSize, Eigen::Vector3i::Zero().eval());
    properties->setParam("Target Spacing", m_targetSpacing, Eigen::Vector3d::Zero().eval());
    properties->setParam("Forward Vector", m_forward, kDefaultForwardVector);
    properties->setParam("Up Vector", m_up, kDefaultUpVector);
    properties->setParam("Model Config File", m_modelConfigPath, std::string());
    properties->setParamType("Model Config File", PropertiesDetail::FilePath);
}

std::unique_ptr<SharedImageSet> LocalConvolutionalNetworkAlgorithm::cropImage()
{
    setStatus(Error);
    SharedImage* image = m_input ? m_input->get(-1) : nullptr;
    if (!image)
    {
        Log::write(Log::Error, kLocalNetworkCategory, "No input image to cut the region from");
        return nullptr;
    }
    image->syncGl();

    // One zero vector resets both, because a default paired with a custom direction could turn out
    // parallel to it. The members themselves change, so configuration() reports the defaults
    // afterwards.
    if (isZeroVector(m_forward) || isZeroVector(m_up))
    {
        Log::write(Log::Debug, kLocalNetworkCategory, "Setting forward and up vector to defaults");
        m_forward = kDefaultForwardVector;
        m_up = kDefaultUpVector;
    }
    // One nonzero component is enough to enforce the size: (64, 0, 64) counts as enforced and
    // fails later because its y count is below 1.
    const bool sizeEnforced = !isZeroVector(m_enforceSize);
    if (isZeroVector(m_roi) && !sizeEnforced)
    {
        Log::write(Log::Debug, kLocalNetworkCategory, "ROI not set");
        return nullptr;
    }

    // The region's frame: y against the forward vector, z along the up vector made perpendicular to it.
    Eigen::Vector3d a = -m_forward;
    if (a.squaredNorm() > 0.0)
        a /= a.norm();
    // The part of the up vector along a is removed. With the default vectors a is (0, 1, 0), b is
    // (0, 0, 1) and c = a x b is (1, 0, 0), so the frame has no rotation.
    Eigen::Vector3d b = m_up - m_up.dot(a) * a;
    // An up vector along the forward vector leaves no z axis: the frame would flatten the region.
    if (b.norm() <= 1e-12 * m_up.norm())
    {
        Log::write(Log::Error, kLocalNetworkCategory, "Up vector {} is parallel to the forward vector {}",
                   eigenRow(m_up), eigenRow(m_forward));
        return nullptr;
    }
    b /= b.norm();
    Eigen::Vector3d c = a.cross(b);
    if (c.squaredNorm() > 0.0)
        c /= c.norm();
    // The columns are the box's x, y and z axes and its centre in world coordinates, so the matrix
    // takes box coordinates to world; the target set gets the inverse.
    Eigen::Matrix4d frame = Eigen::Matrix4d::Identity();
    frame.block<3, 1>(0, 0) = c;
    frame.block<3, 1>(0, 1) = a;
    frame.block<3, 1>(0, 2) = b;
    frame.block<3, 1>(0, 3) = m_center;

    // A target spacing wins over the other sources. Together with an enforced size it leaves the
    // ROI without influence: 32 voxels at spacing 2 cover 64 units whatever the ROI says. With the
    // size alone, an extent of 64 over 32 voxels gives 2.
    Eigen::Vector3d spacing;
    if (!isZeroVector(m_targetSpacing))
        spacing = m_targetSpacing;
    else if (sizeEnforced)
        spacing = m_roi.cwiseQuotient(m_enforceSize.cast<double>());
    else
    {
        // Row r tells how far a step along the pixel axes moves on world axis r. The largest
        // magnitude serves as spacing, so a row (0, 0, -3) gives 3.
        const Eigen::Matrix3d linear = image->pixelToWorldMatrix().block<3, 3>(0, 0);
        for (int r = 0; r < 3; ++r)
            spacing[r] = linear.row(r).cwiseAbs().maxCoeff();
    }
    // A spacing of 0 or below makes no grid; with an enforced size, a size of 0 is reported first.
    const bool spacingValid = (spacing.array() > 0.0).all() && spacing.allFinite();
    const auto refuseSpacing = [&] {
        Log::write(Log::Error, kLocalNetworkCategory, "Invalid spacing of the region grid: {}", eigenRow(spacing));
        return nullptr;
    };
    if (!spacingValid && !sizeEnforced)
        return refuseSpacing();

    Eigen::Vector3i size;
    for (int i = 0; i < 3; ++i)
    {
        // The count is truncated: 10 units at spacing 3 give 3 voxels. With an enforced size the
        // spacing may still be 0 here; the infinite or NaN quotient becomes 0, because converting
        // it to int is undefined.
        const double voxels = m_roi[i] / spacing[i];
        size[i] = std::abs(voxels) < 2147483647.0 ? static_cast<int>(voxels) : 0;
    }
    if (sizeEnforced)
        size = m_enforceSize;

    std::shared_ptr<TypedImage<float>> target;
    if ((size.array() >= 1).all())
    {
        // A throw while making the grid leaves target null, which the check below reports.
        try
        {
            target = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, size.x(), size.y(), size.z(),
                                                              image->descriptor().channels()));
        }
        catch (const std::exception&)
        {
        }
    }
    if (!target)
    {
        Log::write(Log::Error, kLocalNetworkCategory, "Failed to create target image of resolution {}", eigenRow(size));
        return nullptr;
    }
    if (!spacingValid)
        return refuseSpacing();
    target->setSpacing(spacing, true);
    auto targetImage = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(target));
    SharedImageSet targetSet;
    targetSet.add(targetImage);
    targetSet.setMatrix(frame.inverse());
    targetImage->setDirtyMem();

    // A target image that could just be made may leave no memory for its resampled copy: a failed resampling too.
    std::unique_ptr<SharedImageSet> region;
    try
    {
        ImageResamplingAlgorithm resampling(m_input, &targetSet);
        resampling.p_interpolationMode.setValue(image->modality() == Data::LABEL ? 0 : 1);
        resampling.compute();
        region = resampling.takeOutput().extractFirstImage(Data::UNKNOWN, Data::NA);
    }
    catch (const std::exception&)
    {
    }
    if (!region)
    {
        Log::write(Log::Error, kLocalNetworkCategory, "Image resampling failed in LocalConvolutionalNetwork");
        return nullptr;
    }
    setStatus(Success);
    return region;
}

void LocalConvolutionalNetworkAlgorithm::compute()
{
    setStatus(Error);
    // cropImage() makes the same test but logs it at debug level; here it is an error.
    if (isZeroVector(m_roi) && isZeroVector(m_enforceSize))
    {
        Log::write(Log::Error, kLocalNetworkCategory, "Roi was not set!");
        return;
    }
    std::unique_ptr<SharedImageSet> region = cropImage();
    // cropImage() leaves Success after a good cut, yet the run still lacks its output.
    setStatus(Error);
    if (!region)
        return;
    if (cropOnly)
    {
        m_output = std::move(region);
        setStatus(Success);
        return;
    }
    // A null from create() leaves m_model empty, so the next run tries again with the path set by
    // then.
    if (!m_model)
    {
        m_model = MachineLearningModel::create(m_modelConfigPath, PredictionOutput::Unknown);
        if (!m_model)
        {
            Log::write(Log::Error, kLocalNetworkCategory, "Failed to create model: {}", m_modelConfigPath);
            return;
        }
        m_model->setProgress(progress());
    }
    // Needed for a model kept from an earlier run, which skips the block above.
    m_model->setProgress(progress());
    // The region moves into the model. The result replaces m_output even when null, whereas the
    // returns above leave an earlier output in place.
    m_output = m_model->predict(std::move(region));
    if (m_output)
        setStatus(Success);
}

OwningDataList LocalConvolutionalNetworkAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith::ML
