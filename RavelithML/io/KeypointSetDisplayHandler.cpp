#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/io/FrameSetDisplayHandlerImpl.h>
#include <RavelithML/io/KeypointSetDisplayHandler.h>

#include <Ravelith/GL/GlPointCloud.h>

#include <cmath>
#include <limits>

namespace Ravelith::ML {

KeypointSetDisplayInfo::KeypointSetDisplayInfo(const KeypointSet* set)
{
    if (!set)
        return;
    // The reference is the z of the first keypoint of the last non-empty channel.
    bool any = false;
    double reference = 0.0;
    for (const auto& frame : set->keypoints)
        for (const auto& channel : frame)
            if (!channel.empty())
            {
                reference = channel.front().z();
                any = true;
            }
    if (!any)
        return;

    m_isPlanar = true;
    constexpr double epsilon = std::numeric_limits<double>::epsilon();
    for (const auto& frame : set->keypoints)
        for (const auto& channel : frame)
            for (const auto& point : channel)
                if (std::abs(point.z() - reference) > epsilon)
                    m_isPlanar = false;

    m_pointClouds = KeypointSet::keypointsToPointClouds(*set);
    m_glPointClouds.reserve(m_pointClouds.size());
    for (auto& cloud : m_pointClouds)
    {
        cloud.setColors({});
        cloud.setNormals({});
        auto glCloud = std::make_unique<GlPointCloud>(&cloud, m_isPlanar);
        glCloud->setMaterialMode(GlPointCloud::Labels);
        glCloud->setPointSize(20.0f);
        m_glPointClouds.push_back(std::move(glCloud));
    }
}

KeypointSetDisplayInfo::~KeypointSetDisplayInfo() = default;

std::pair<bool, bool> KeypointSetDisplayInfo::showableIn2D3D(const KeypointSet& set)
{
    return set.canBeShownIn2D3D();
}

std::vector<GlObject*> KeypointSetDisplayInfo::frameObjects(int frame) const
{
    if (frame < 0 || frame >= numFrames())
        return {};
    return {m_glPointClouds[static_cast<size_t>(frame)].get()};
}

template class FrameSetDisplayHandler<KeypointSet, KeypointSetDisplayInfo>;

KeypointSetDisplayHandler::KeypointSetDisplayHandler() = default;

KeypointSetDisplayHandler::~KeypointSetDisplayHandler() = default;

} // namespace Ravelith::ML
