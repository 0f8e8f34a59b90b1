/*
 * Supplies a graph engine with scripted answers and the configuration files that select them.
 * graphModel writes the key "Answer" into the engine block, and predict reads it back on each call
 * and builds the matching DataItem from the input's tensors. The engine is found by the name
 * "graph", so a RegisteredGraphEngine has to be alive when a model is created from such a file.
 */
#include "GraphTestEngines.h"

#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/factory/NamedFactories.h>

#include <support/TestEngines.h>

#include <Ravelith/Data/PointCloud.h>

#include <memory>
#include <vector>

using namespace Ravelith::ML;

namespace GraphTesting {

namespace {

// Gives null when the field is of another kind, and also when `get` gives null, since dynamic_cast
// passes null on. Only the first tensor of the set is used.
std::shared_ptr<Tensor> tensorField(const DataItem& item, const std::string& name)
{
    const auto* element = dynamic_cast<const TensorSetElement*>(item.get(name));
    return element ? element->tensor(0) : nullptr;
}

// The tensor gets a bare pointer without a length, so `values` must hold as many floats as the
// shape asks for: 18 for {6, 3}.
std::shared_ptr<Tensor> floatTensor(std::vector<uint64_t> shape, const std::vector<float>& values)
{
    return std::make_shared<Tensor>(std::move(shape), values.data());
}

} // namespace

DataItem GraphEngine::predict(const DataItem& item)
{
    checkInputFields(item);
    const std::string answer = engineConfiguration().extraProperties().paramOr<std::string>("Answer", "x");
    const std::shared_ptr<Tensor> x = tensorField(item, "x");
    // The first dimension of "x" is the number of nodes, and the made-up answers take their row
    // counts from it.
    const uint64_t n = x ? x->shape()[0] : 0;
    DataItem result;
    // The conditions are separate rather than a chain, so "both" passes here and again at the edge
    // field. A name that matches none of them, such as "empty", leaves the result without fields.
    if (answer == "x" || answer == "both")
        result.set("nodePrediction", x);
    if (answer == "other")
        result.set("other", x);
    if (answer == "edges" || answer == "both")
        result.set("edgePrediction", tensorField(item, "edge_attr"));
    if (answer == "int64")
    {
        const std::vector<int64_t> zeros(2 * n, 0);
        result.set("nodePrediction", std::make_shared<Tensor>(std::vector<uint64_t>{n, 2}, zeros.data()));
    }
    if (answer == "flat")
        result.set("nodePrediction", floatTensor({n}, std::vector<float>(n, 1.0f)));
    if (answer == "short")
        result.set("nodePrediction", floatTensor({n - 1, 2}, std::vector<float>(2 * (n - 1), 1.0f)));
    if (answer == "long" || answer == "ones")
    {
        const uint64_t rows = answer == "long" ? n + 2 : n, columns = answer == "long" ? 3 : 1;
        std::vector<float> values;
        // Values are appended row by row, the column running fastest. For four nodes "long" ends
        // with row 5, column 2, which is 52.
        for (uint64_t r = 0; r < rows; ++r)
            for (uint64_t c = 0; c < columns; ++c)
                values.push_back(answer == "long" ? float(10 * r + c) : 1.0f);
        result.set("nodePrediction", floatTensor({rows, columns}, values));
    }
    // This element is no tensor set, so the configuration has to name the kind through `outputs`;
    // the default kinds would declare a tensor.
    if (answer == "keypoints")
        result.set("nodePrediction", std::make_shared<KeypointSet>(Ravelith::PointCloud({{1, 2, 3}}, 0, 0, "")));
    return result;
}

RegisteredGraphEngine::RegisteredGraphEngine()
{
    test::registerEngine<GraphEngine>("graph");
}

RegisteredGraphEngine::~RegisteredGraphEngine()
{
    // Removal goes by name, so no second RegisteredGraphEngine should still be in use at this
    // point.
    getCppEngineFactory()->unregisterType("graph");
}

std::string graphModel(const test::Files& files, const std::string& name, const std::string& engine,
                       const std::string& answer, const std::string& fields, const std::string& outputs)
{
    std::string kinds = outputs;
    if (kinds.empty())
    {
        kinds = "[Tensor";
        // One kind is needed per field, and fields are counted by their commas: "[nodePrediction,
        // edgePrediction]" has one comma and gives "[Tensor, Tensor]".
        for (char c : fields)
            if (c == ',')
                kinds += ", Tensor";
        kinds += "]";
    }
    // The indentation is part of the YAML: "Answer" must stay at the level of "ModelFile" to
    // belong to the engine block, where predict looks for it.
    return files.write(name, "Version: 8\nType: NeuralNetwork\nPredictionOutput: " + kinds +
                                 "\nEngine:\n    Name: " + engine +
                                 "\n    ModelFile: net.bin\n    EngineInputFields: [x, edge_index, edge_attr]\n"
                                 "    EngineOutputFields: " +
                                 fields + "\n    Answer: " + answer + "\n");
}

} // namespace GraphTesting
