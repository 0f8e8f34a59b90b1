#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

namespace Ravelith {

class GlDenseDeformation;
class SharedImageSet;

/// Integrates stationary velocity fields into deformations: for every image i of the velocity set, the
/// deformation attached to image i of the output set receives, on its own grid, the displacement of the flow of
/// the velocity deformation attached to velocity image i after numSteps explicit Euler steps of length
/// stepLength (x ← x + stepLength · v(x)). Output images need a GlDenseDeformation; fewer than one step gives
/// the zero displacement.
class VectorFieldFlowAlgorithm : public Algorithm
{
public:
    /// The two dense deformations are not used and may be null.
    VectorFieldFlowAlgorithm(SharedImageSet* velocity, SharedImageSet* output, GlDenseDeformation* unusedA = nullptr,
                             GlDenseDeformation* unusedB = nullptr);
    ~VectorFieldFlowAlgorithm() override;

    void setStepLength(float length) { p_stepLength = length; }
    void setNumSteps(int steps) { p_numSteps = steps; }

    /// Integrates every frame; IncompleteInput (nothing changed) when the sets or their deformations do not fit.
    void compute() override;

    Parameter<float> p_stepLength{"stepLength", 1.0f, this};
    Parameter<int> p_numSteps{"numSteps", 1, this};

private:
    SharedImageSet* m_velocity = nullptr;
    SharedImageSet* m_output = nullptr;
};

} // namespace Ravelith
