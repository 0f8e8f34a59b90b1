#pragma once

// The graph engine of the graph-network tests, registered in "CppEngineFactory" as "graph" while a
// RegisteredGraphEngine lives, with model configurations that use it.
#include <RavelithML/model/Engine.h>

#include "ml/model/ModelTestUtils.h"

#include <string>

namespace GraphTesting {

/// "graph": answers after the block's extra key "Answer", reading the tensors of graphToDataItem:
/// - "x": "nodePrediction" is the input's "x"; "edges": "edgePrediction" is "edge_attr"; "both": both;
/// - "int64": "nodePrediction" is an int64 [N, 2] tensor; "flat": a float [N] tensor; "short": float [N - 1, 2];
/// - "long": float [N + 2, 3] with 10 * row + column; "ones": float [N, 1] of ones;
/// - "keypoints": "nodePrediction" is a keypoint set of one point; "other": "other" is "x"; "empty": nothing.
class GraphEngine : public Ravelith::ML::Engine
{
public:
    GraphEngine() : Engine("graph") {}
    Ravelith::ML::DataItem predict(const Ravelith::ML::DataItem& item) override;
};

/// Registers the graph engine while it lives.
class RegisteredGraphEngine
{
public:
    RegisteredGraphEngine();
    ~RegisteredGraphEngine();
    RegisteredGraphEngine(const RegisteredGraphEngine&) = delete;
    RegisteredGraphEngine& operator=(const RegisteredGraphEngine&) = delete;
};

/// The configuration file `name` of a graph model of the engine, answering `answer`, with the output fields
/// (each a tensor output unless `outputs` names the kinds).
std::string graphModel(const Ravelith::ML::test::Files& files, const std::string& name, const std::string& engine,
                       const std::string& answer, const std::string& fields = "[nodePrediction]",
                       const std::string& outputs = "");

} // namespace GraphTesting
