/*
 * Turns a mesh into a graph, lets a graph model score its nodes and writes the result back as face
 * labels on a new mesh. compute runs the steps strictly in sequence, since each one feeds the
 * next: conversion, edge features, model loading, prediction, conversion back. The input graph
 * stays in the object after the run, so that it can be inspected or handed out in debug mode,
 * whereas the predicted graph and the model live only within the run.
 */
#include <RavelithML/modelalgorithms/MeshSegmentationAlgorithm.h>

#include <RavelithML/algorithms/GNN.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/modelalgorithms/GNNInference.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/MeshDisplayOptions.h>
#include <Ravelith/Graph/Graph.h>

namespace Ravelith::ML {

namespace {

constexpr const char* kMeshSegmentationCategory = "ML.MeshSegmentationAlgorithm";

} // namespace

MeshSegmentationAlgorithm::MeshSegmentationAlgorithm(const Mesh* mesh) : m_mesh(mesh)
{
    p_modelPath.setType(PropertiesDetail::FilePath);
}

MeshSegmentationAlgorithm::~MeshSegmentationAlgorithm()
{
    m_output.reset();
    m_graph.reset();
}

bool MeshSegmentationAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    if (data.size() != 1)
        return false;
    const auto* mesh = dynamic_cast<const Mesh*>(data[0]);
    if (!mesh)
        return false;
    // A null `created` asks only whether the data fits. Otherwise the caller receives a new object
    // through a raw pointer and has to delete it.
    if (created)
        *created = new MeshSegmentationAlgorithm(mesh);
    return true;
}

// The overridable step of compute, which calls it only with a loaded model and a graph that
// already carries its features.
std::optional<Graph> MeshSegmentationAlgorithm::predictGraph(const Graph& graph, MachineLearningModel& model)
{
    return GNN::runKeypointGnn(graph, model);
}

void MeshSegmentationAlgorithm::compute()
{
    // Error is set up front so that every early return below reports failure; only the last
    // statement changes it to Success.
    setStatus(Error);
    if (!m_mesh)
    {
        Log::write(Log::Error, kMeshSegmentationCategory, "No mesh defined");
        return;
    }
    Timer timer;

    GNN::ConversionOptions toGraph;
    toGraph.normalsOnNodes = true;
    m_graph = GNN::meshToGraph(*m_mesh, toGraph);
    Log::write(Log::Trace, kMeshSegmentationCategory, "MeshToGraph took {}", timer.formatPassedAndReset());
    // Only labels the options do not ask for could refuse a mesh; a graph is always made here.
    if (!m_graph)
        return;

    GNN::appendGeometricEdgeFeatures(*m_graph);
    Log::write(Log::Trace, kMeshSegmentationCategory, "AppendGeometricEdgeFeatures took {}", timer.formatPassedAndReset());
    GNN::ensureNodeEdgeFeatures(*m_graph);
    Log::write(Log::Trace, kMeshSegmentationCategory, "EnsureNodeEdgeFeatures took {}", timer.formatPassedAndReset());

    // The model is loaded anew on each run, so a changed path takes effect at the next compute.
    std::unique_ptr<MachineLearningModel> model = MachineLearningModel::create(p_modelPath.value(), PredictionOutput::Image);
    if (!model)
    {
        Log::write(Log::Error, kMeshSegmentationCategory, "GNN keypoint association prediction model couldn't be loaded");
        return;
    }
    model->setProgress(progress());
    Log::write(Log::Trace, kMeshSegmentationCategory, "Model loading took {}", timer.formatPassedAndReset());

    std::optional<Graph> predicted = predictGraph(*m_graph, *model);
    Log::write(Log::Trace, kMeshSegmentationCategory, "RunKeypointGnn took {}", timer.formatPassedAndReset());
    if (!predicted)
    {
        Log::write(Log::Error, kMeshSegmentationCategory, "Model prediction failed");
        return;
    }

    GNN::ConversionOptions toMesh;
    toMesh.faceLabelsOnNodes = true;
    // The original mesh is needed beside the prediction because the result is a labelled copy of
    // it. A face whose first vertex has the scores 0.1, 0.7 and 0.2 gets label 1.
    m_output = GNN::graphToMesh(*predicted, *m_mesh, toMesh);
    predicted.reset();
    Log::write(Log::Trace, kMeshSegmentationCategory, "GraphToMesh took {}", timer.formatPassedAndReset());
    if (!m_output)
    {
        Log::write(Log::Error, kMeshSegmentationCategory, "Graph conversion failed");
        return;
    }

    auto& display = m_output->components().getOrCreate<MeshDisplayOptions>(m_output.get());
    display.setColorMode(MeshDisplayOptions::FaceLabelColors);
    display.setRenderMode(MeshDisplayOptions::FlatSurface);
    setStatus(Success);
}

OwningDataList MeshSegmentationAlgorithm::takeOutput()
{
    OwningDataList list = handOver(m_output);
    // The list gets a copy, so the pointer returned by graph() stays valid after the output is
    // taken.
    if (m_graph && p_debugMode.value())
        list.add(std::make_unique<Graph>(*m_graph));
    return list;
}

} // namespace Ravelith::ML
