#pragma once

#include <Ravelith/Graph/Graph.h>

#include <optional>

namespace Ravelith::ML {
class MachineLearningModel;
}

namespace Ravelith::ML::GNN {

/// Runs a graph model on the graph (given as graphToDataItem's tensors) and returns a graph of the same nodes and
/// edges whose features are the model's predictions: row k of the float tensor "nodePrediction" for the k-th node
/// in ascending id, row k of "edgePrediction" for the k-th edge of Graph::forEachEdge, the features named
/// "prediction_<column>". An absent field leaves that kind without features. No graph (logged at level 4, empty
/// category) when the graph gives no tensors, the model no prediction, or a prediction is not a float tensor of at
/// least two dimensions with a row for every node (edge); no graph, silently, when a prediction field holds no
/// tensor set. The input graph is not changed.
std::optional<Graph> runKeypointGnn(const Graph& graph, MachineLearningModel& model);

} // namespace Ravelith::ML::GNN
