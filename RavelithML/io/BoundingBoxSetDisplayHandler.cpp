/*
 * Turns a box set into outline meshes and decides which kind of view can show them. The
 * constructor builds the meshes in one pass and stores them by frame; frameObjects later hands out
 * plain pointers into that store, so they last only as long as the record. The handler's template
 * base is instantiated here, matching the extern declaration in the header.
 */
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/io/BoundingBoxSetDisplayHandler.h>
#include <RavelithML/io/FrameSetDisplayHandlerImpl.h>

#include <Ravelith/Core/Math.h>
#include <Ravelith/GL/GlMesh.h>

#include <cmath>
#include <limits>

namespace Ravelith::ML {

BoundingBoxSetDisplayInfo::BoundingBoxSetDisplayInfo(const BoundingBoxSet* set)
{
    if (!set)
        return;
    bool any = false;
    for (const auto& frame : set->boxes)
        for (const auto& channel : frame)
            any = any || !channel.empty();
    // Leaves m_glBoxes empty, so numFrames is 0 even for a set that has frames.
    if (!any)
        return;

    const auto colors = Math::generateUniqueColors(numColors, true);
    m_glBoxes.reserve(set->boxes.size());
    for (const auto& frame : set->boxes)
    {
        std::vector<std::unique_ptr<GlBox>> frameBoxes;
        for (size_t c = 0; c < frame.size(); ++c)
        {
            const Eigen::Vector3d& rgb = colors[c % numColors];
            const Eigen::Vector4f rgba(static_cast<float>(rgb.x()), static_cast<float>(rgb.y()),
                                       static_cast<float>(rgb.z()), 1.0f);
            for (const Box& box : frame[c])
            {
                auto glBox = std::make_unique<GlBox>();
                // The extent is a full edge length: centre 10 and extent 4 give corners at 8 and
                // 12.
                glBox->createMesh(box.center - box.extent / 2.0, box.center + box.extent / 2.0,
                                  Eigen::Matrix3d::Identity());
                glBox->setColor(rgb);
                glBox->setLineColor(rgba);
                glBox->setCrossSectionColor(rgba);
                glBox->setLineWidth(2.0f);
                glBox->setCrossSectionWidth(2.0f);
                glBox->setHighlightColor(rgba);
                glBox->setShowCrossSection(true);
                glBox->setRenderMode(GlMesh::Outline);
                frameBoxes.push_back(std::move(glBox));
            }
        }
        // Frames without boxes are stored too, so that the index stays the frame number.
        m_glBoxes.push_back(std::move(frameBoxes));
    }
}

BoundingBoxSetDisplayInfo::~BoundingBoxSetDisplayInfo() = default;

std::pair<bool, bool> BoundingBoxSetDisplayInfo::showableIn2D3D(const BoundingBoxSet& set)
{
    bool any = false;
    double reference = 0.0;
    for (const auto& frame : set.boxes)
        for (const auto& channel : frame)
            if (!channel.empty())
            {
                reference = channel.front().center.z();
                any = true;
            }
    if (!any)
        return {false, false};
    // An absolute tolerance of about 2.2e-16, which is below the spacing of doubles from 2
    // upwards; centres there have to match exactly.
    constexpr double epsilon = std::numeric_limits<double>::epsilon();
    // All frames are compared together: one box at z 5 in frame 0 and one at z 8 in frame 1 give
    // the reference 8, and the first box already leads to (false, true).
    for (const auto& frame : set.boxes)
        for (const auto& channel : frame)
            for (const Box& box : channel)
                if (std::abs(box.center.z() - reference) > epsilon)
                    return {false, true};
    return {true, false};
}

std::vector<GlObject*> BoundingBoxSetDisplayInfo::frameObjects(int frame) const
{
    if (frame < 0 || frame >= numFrames())
        return {};
    std::vector<GlObject*> objects;
    for (const auto& box : m_glBoxes[static_cast<size_t>(frame)])
        objects.push_back(box.get());
    return objects;
}

template class FrameSetDisplayHandler<BoundingBoxSet, BoundingBoxSetDisplayInfo>;

BoundingBoxSetDisplayHandler::BoundingBoxSetDisplayHandler() = default;

BoundingBoxSetDisplayHandler::~BoundingBoxSetDisplayHandler() = default;

} // namespace Ravelith::ML
