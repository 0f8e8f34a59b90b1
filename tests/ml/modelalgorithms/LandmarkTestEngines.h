#pragma once

// Engines of the landmark and descriptor tests, registered in "CppEngineFactory" while a RegisteredLandmarkEngines
// lives. Each gives its output under the first output field, one image per input image, on the input's grid.
#include <RavelithML/model/Engine.h>

#include <support/TestEngines.h>

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace KeypointTesting {

/// "heatmap": a float heat map per input image, channel k a Gaussian (sigma one voxel) around the voxel given by
/// the k-th triple of the block's extra key "Centers" (x y z ...).
class HeatMapEngine : public Ravelith::ML::Engine
{
public:
    HeatMapEngine() : Engine("heatmap") {}
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;
};

/// "votes": a float vote image per input image: for landmark k (the k-th triple of "Targets"), every voxel holds
/// the offset to that voxel in millimetres, so that every vote lands on it.
class VoteEngine : public Ravelith::ML::Engine
{
public:
    VoteEngine() : Engine("votes") {}
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;
};

/// "nan": a float image of the input's size and channels, all NaN.
class NanEngine : public Ravelith::ML::Engine
{
public:
    NanEngine() : Engine("nan") {}
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;
};

/// "nothing": an empty prediction.
class NothingEngine : public Ravelith::ML::Engine
{
public:
    NothingEngine() : Engine("nothing") {}
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;
};

/// "first": the first image of its input field alone, whatever the batch.
class FirstImageEngine : public Ravelith::ML::Engine
{
public:
    FirstImageEngine() : Engine("first") {}
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;
};

/// "shapes": the recording engine (identity) that also keeps, beyond its own life, each call's batch size and the
/// size and channels of the first image of its first input field.
class ShapeRecordingEngine : public Ravelith::ML::test::RecordingEngine
{
public:
    struct Call
    {
        std::uint64_t batchSize = 0;
        Eigen::Vector3i size = Eigen::Vector3i::Zero();
        int channels = 0;
    };
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;
    /// The calls since the last clear.
    static std::vector<Call>& record();
};

/// Registers the six engines while it lives.
class RegisteredLandmarkEngines
{
public:
    RegisteredLandmarkEngines();
    ~RegisteredLandmarkEngines();
    RegisteredLandmarkEngines(const RegisteredLandmarkEngines&) = delete;
    RegisteredLandmarkEngines& operator=(const RegisteredLandmarkEngines&) = delete;
};

/// Registers the identity engine under other names (such as "torch") while it lives.
class IdentityAliases
{
public:
    explicit IdentityAliases(std::vector<std::string> names);
    ~IdentityAliases();
    IdentityAliases(const IdentityAliases&) = delete;
    IdentityAliases& operator=(const IdentityAliases&) = delete;

private:
    std::vector<std::string> m_names;
};

} // namespace KeypointTesting
