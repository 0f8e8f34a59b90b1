#pragma once

#include <RavelithML/data/DataItem.h>
#include <RavelithML/model/Engine.h>

#include <memory>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith::ML::test {

/// Copies each input field to the output field at the same position ("EngineInputFields" to
/// "EngineOutputFields"); the engine's name is "identity".
class IdentityEngine : public Engine
{
public:
    explicit IdentityEngine(const std::string& name = "identity") : Engine(name) {}
    DataItem predict(const DataItem& item) override;
};

/// Like IdentityEngine, but every voxel of an image field becomes a·x + b (the image keeps its pixel type); a and
/// b are the block's extra keys "a" (default 1, must not be 0) and "b" (default 0). No model file is read.
class AffineEngine : public Engine
{
public:
    AffineEngine() : Engine("affine") {}
    /// Throws ParamException also for "a" = 0.
    void init(const Properties& properties) override;
    DataItem predict(const DataItem& item) override;
};

/// Always throws: a std::runtime_error "Failing engine always fails", or, when the block's extra key "Throw" is
/// "other", an exception that is not a std::exception (an int).
class FailingEngine : public Engine
{
public:
    FailingEngine() : Engine("failing") {}
    DataItem predict(const DataItem& item) override;
};

/// Records each call's batch size and fields and answers like IdentityEngine; with the block's extra key
/// "FailAtCall" = k (counted from 1) the k-th call throws std::runtime_error "Recording engine fails at call k".
class RecordingEngine : public IdentityEngine
{
public:
    struct Call
    {
        std::optional<uint64_t> batchSize;
        std::vector<std::string> fields;
    };

    RecordingEngine() : IdentityEngine("recording") {}
    DataItem predict(const DataItem& item) override;

    std::vector<Call> calls;
};

/// Like IdentityEngine, but every image field comes back at half the resolution: each image of w x h x d voxels
/// becomes one of max(1, w / 2) x max(1, h / 2) x max(1, d / 2) voxels with twice the spacing around the same
/// centre, holding the input's real values at the even voxels as float. The engine's name is "half_resolution".
class HalfResolutionEngine : public Engine
{
public:
    HalfResolutionEngine() : Engine("half_resolution") {}
    DataItem predict(const DataItem& item) override;
};

/// Like IdentityEngine, but every image field comes back as a label map (label modality) of one uint8 channel
/// on the input's grid, holding 1 where the voxel's first channel is positive and 0 elsewhere. The engine's
/// name is "labelmap".
class LabelMapEngine : public Engine
{
public:
    LabelMapEngine() : Engine("labelmap") {}
    DataItem predict(const DataItem& item) override;
};

/// Like IdentityEngine, and reads its "ModelFile" through loadModelArtifact when it is set up, keeping the bytes
/// (none when nothing answered). The engine's name is "artifact".
class ArtifactEngine : public IdentityEngine
{
public:
    ArtifactEngine() : IdentityEngine("artifact") {}
    void init(const Properties& properties) override;

    std::optional<ByteBuffer> artifact;
};

/// Registers the engines that make() constructs in "CppEngineFactory" under the name; the creator calls init with
/// the block and gives null when the block is refused (ParamException).
void registerEngine(const std::string& name, std::unique_ptr<Engine> (*make)());

/// Registers the engine class E under the name, as above.
template <typename E>
void registerEngine(const std::string& name)
{
    registerEngine(
        name, +[]() -> std::unique_ptr<Engine> { return std::make_unique<E>(); });
}

/// Registers "identity", "affine", "failing", "recording", "half_resolution", "labelmap" and "artifact" in
/// "CppEngineFactory" while it lives. Each creator calls init with the block and gives null when the block is refused
/// (ParamException, whose text is the reason of a CreationFailure).
class RegisteredTestEngines
{
public:
    RegisteredTestEngines();
    ~RegisteredTestEngines();
    RegisteredTestEngines(const RegisteredTestEngines&) = delete;
    RegisteredTestEngines& operator=(const RegisteredTestEngines&) = delete;

    static const std::vector<std::string>& names();
};

} // namespace Ravelith::ML::test
