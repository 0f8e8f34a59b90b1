#include <RavelithML/modelalgorithms/GNNInference.h>

#include <RavelithML/algorithms/GNN.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/model/MachineLearningModel.h>

#include <Ravelith/Core/Log.h>

#include <string>
#include <tuple>
#include <vector>

namespace Ravelith::ML::GNN {

namespace {

/// A prediction as a dense row-major matrix; an absent field is 0 x 0.
struct PredictionMatrix
{
    uint64_t rows = 0;
    uint64_t columns = 0;
    std::vector<float> values;

    std::vector<double> row(uint64_t k) const
    {
        if (k >= rows)
            return {};
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(k * columns);
        return std::vector<double>(first, first + static_cast<std::ptrdiff_t>(columns));
    }
};

enum class PredictionRead
{
    Ok,
    Silent,       ///< the field holds no tensor set
    Incompatible, ///< not a float matrix with enough rows
};

/// Reads the field into the matrix when it is present; it must have at least `needed` rows.
PredictionRead readPrediction(const DataItem& prediction, const std::string& field, uint64_t needed, PredictionMatrix& matrix)
{
    if (!prediction.contains(field))
        return PredictionRead::Ok;
    const auto* element = dynamic_cast<const TensorSetElement*>(prediction.get(field));
    if (!element)
        return PredictionRead::Silent;
    const std::shared_ptr<Tensor> tensor = element->tensorSet() ? element->tensor(0) : nullptr;
    if (!tensor || tensor->shape().size() < 2)
        return PredictionRead::Incompatible;
    std::optional<std::vector<float>> values = tensor->toFloatVector();
    if (!values)
        return PredictionRead::Incompatible;
    const uint64_t rows = tensor->shape()[0], columns = tensor->shape()[1];
    // A tensor with an empty later dimension holds no values for its rows.
    if (rows < needed || (rows > 0 && columns > values->size() / rows))
        return PredictionRead::Incompatible;
    values->resize(rows * columns);
    matrix = PredictionMatrix{rows, columns, std::move(*values)};
    return PredictionRead::Ok;
}

std::vector<Graph::FeatureDescriptor> predictionDescriptors(uint64_t columns)
{
    std::vector<Graph::FeatureDescriptor> result;
    result.reserve(columns);
    for (uint64_t i = 0; i < columns; ++i)
        result.push_back({"prediction_" + std::to_string(i), 0.0});
    return result;
}

} // namespace

std::optional<Graph> runKeypointGnn(const Graph& graph, MachineLearningModel& model)
{
    std::optional<DataItem> input = graphToDataItem(graph);
    if (!input)
    {
        Log::write(Log::Error, "", "Failed to convert input graph to DataItem");
        return std::nullopt;
    }
    const DataItem prediction = model.predict(std::move(*input));
    if (prediction.empty())
    {
        Log::write(Log::Error, "", "GNN model did not return a prediction");
        return std::nullopt;
    }

    PredictionMatrix edges, nodes;
    for (const auto& [field, needed, matrix] :
         {std::tuple<const char*, uint64_t, PredictionMatrix*>{"edgePrediction", uint64_t(graph.numEdges()), &edges},
          std::tuple<const char*, uint64_t, PredictionMatrix*>{"nodePrediction", uint64_t(graph.numNodes()), &nodes}})
    {
        const PredictionRead read = readPrediction(prediction, field, needed, *matrix);
        if (read == PredictionRead::Silent)
            return std::nullopt;
        if (read == PredictionRead::Incompatible)
        {
            Log::write(Log::Error, "", "GNN model did not return a compatible prediction");
            return std::nullopt;
        }
    }

    uint64_t node = 0, edge = 0;
    std::unique_ptr<Graph> predicted = graph.transform(
        [&](uint64_t, const Graph::NodeInfo&) { return nodes.row(node++); },
        [&](uint64_t, uint64_t, const Graph::EdgeInfo&) { return edges.row(edge++); },
        predictionDescriptors(nodes.columns), predictionDescriptors(edges.columns));
    return std::optional<Graph>(std::move(*predicted));
}

} // namespace Ravelith::ML::GNN
