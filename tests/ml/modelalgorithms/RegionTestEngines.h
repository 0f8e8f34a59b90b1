#pragma once

// Engines of the localise-segment, local-network and hyper-space tests, registered in "CppEngineFactory" while a
// RegisteredRegionEngines lives.
#include <RavelithML/model/Engine.h>

#include <memory>

namespace Ravelith {
class SharedImageSet;
}

namespace RegionTesting {

/// "cube": a float image per image of its first input field, on that image's grid with "Channels" channels
/// (default 1), 1 where every voxel index lies in ["Lo", "Hi"] (extra keys) and 0 elsewhere, moved by "Shift"
/// (default 0) along the world's x axis.
class CubeEngine : public Ravelith::ML::Engine
{
public:
    CubeEngine() : Engine("cube") {}
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;
};

/// "echo_spacing": answers its input field "image" under its first output field and keeps copies of the sets of
/// "image" and "spacing" that the last call received (until the engines are unregistered).
class EchoSpacingEngine : public Ravelith::ML::Engine
{
public:
    EchoSpacingEngine() : Engine("echo_spacing") {}
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;

    static std::shared_ptr<Ravelith::SharedImageSet>& lastImage();
    static std::shared_ptr<Ravelith::SharedImageSet>& lastSpacing();
    /// Whether "spacing" came as a vector element.
    static bool& lastSpacingIsVector();
};

/// "two_images": its input field "image" twice, as two image elements under its two output fields.
class TwoImagesEngine : public Ravelith::ML::Engine
{
public:
    TwoImagesEngine() : Engine("two_images") {}
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;
};

/// "image_and_vector": its input field "spacing" (a vector element) under its first output field and "image" under
/// its second.
class ImageAndVectorEngine : public Ravelith::ML::Engine
{
public:
    ImageAndVectorEngine() : Engine("image_and_vector") {}
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;
};

/// Registers the four engines while it lives.
class RegisteredRegionEngines
{
public:
    RegisteredRegionEngines();
    ~RegisteredRegionEngines();
    RegisteredRegionEngines(const RegisteredRegionEngines&) = delete;
    RegisteredRegionEngines& operator=(const RegisteredRegionEngines&) = delete;
};

} // namespace RegionTesting
