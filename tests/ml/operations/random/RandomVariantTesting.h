#pragma once

#include <RavelithML/data/DataItem.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "ml/data/TestImages.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace RandomVariantTesting {

/// A float set of frames of width × height × slices, every frame with the given spacing.
inline std::shared_ptr<Ravelith::SharedImageSet>
spacedSet(int width, int height, int slices, const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones(), int frames = 1)
{
    auto set = TestImages::set(frames, width, height, slices);
    for (int f = 0; f < frames; ++f)
        set->get(f)->setSpacing(spacing);
    return set;
}

/// An item holding one image element "img".
inline Ravelith::ML::DataItem itemWith(std::shared_ptr<Ravelith::SharedImageSet> images)
{
    Ravelith::ML::DataItem item;
    item.set("img", std::move(images));
    return item;
}

/// Properties with the given keys and texts.
inline Ravelith::Properties props(const std::vector<std::pair<std::string, std::string>>& entries)
{
    Ravelith::Properties p;
    for (const auto& [key, text] : entries)
        p.setParam(key, text);
    return p;
}

} // namespace RandomVariantTesting
