/*
 * Integrates velocity fields into displacement fields: each grid point of an output's dense
 * deformation is moved through the matching velocity image's deformation in fixed steps, and the
 * distance travelled is stored at that point. Images are paired by index, and all outputs are
 * checked before the first one is changed.
 */
#include <Ravelith/Algorithm/VectorFieldFlowAlgorithm.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <vector>

namespace Ravelith {

VectorFieldFlowAlgorithm::VectorFieldFlowAlgorithm(SharedImageSet* velocity, SharedImageSet* output,
                                                   GlDenseDeformation*, GlDenseDeformation*)
    : m_velocity(velocity)
    , m_output(output)
{
}

VectorFieldFlowAlgorithm::~VectorFieldFlowAlgorithm() = default;

void VectorFieldFlowAlgorithm::compute()
{
    if (!m_velocity || !m_output || m_velocity->size() != m_output->size())
    {
        Log::write(Log::Error, "VectorFieldFlowAlgorithm", "Expected one output image for each velocity image.");
        setStatus(IncompleteInput);
        return;
    }
    // Collected up front, so that an output without a dense deformation ends the run while all
    // targets are still untouched.
    std::vector<GlDenseDeformation*> targets;
    for (int i = 0; i < m_output->size(); ++i)
    {
        auto* target = dynamic_cast<GlDenseDeformation*>(m_output->get(i)->deformation().get());
        if (!target)
        {
            Log::write(Log::Error, "VectorFieldFlowAlgorithm", "Output image {} has no dense deformation.", i);
            setStatus(IncompleteInput);
            return;
        }
        targets.push_back(target);
    }
    const int steps = p_numSteps.value();
    const double h = p_stepLength.value();
    for (int i = 0; i < m_output->size(); ++i)
    {
        const std::shared_ptr<Deformation> velocity = m_velocity->get(i)->deformation();
        const ImageDescriptorWorld& grid = targets[static_cast<size_t>(i)]->grid();
        const Eigen::Vector3i dims = grid.dimensions();
        const std::ptrdiff_t rowLength = dims.x();
        // Results go to a separate buffer and reach the target only after all rows are done, so
        // the velocity is never read from a half-written field.
        std::vector<Eigen::Vector3d> result(voxelCount(dims), Eigen::Vector3d::Zero());
#pragma omp parallel if (result.size() > 4096)
        {
            // Declared inside the parallel region, so each thread has its own row buffers; the
            // velocity object itself is shared, and its displacements() is called from several
            // threads at once.
            std::vector<Eigen::Vector3d> start(static_cast<size_t>(rowLength)), x(static_cast<size_t>(rowLength)),
                v(static_cast<size_t>(rowLength), Eigen::Vector3d::Zero());
#pragma omp for schedule(static)
            for (std::ptrdiff_t row = 0; row < std::ptrdiff_t(dims.y()) * dims.z(); ++row)
            {
                // Rows are numbered through y, then z: with 5 rows per slice, row 12 is y = 2, z =
                // 2.
                const int y = static_cast<int>(row % dims.y()), z = static_cast<int>(row / dims.y());
                for (int px = 0; px < dims.x(); ++px)
                    start[static_cast<size_t>(px)] = x[static_cast<size_t>(px)] =
                        grid.pixelToWorld(Eigen::Vector3d(px, y, z));
                // Whole rows per step: one virtual call per row and step.
                for (int s = 0; s < steps && velocity; ++s)
                {
                    velocity->displacements(x.data(), v.data(), x.size());
                    for (size_t k = 0; k < x.size(); ++k)
                        x[k] += h * v[k];
                }
                for (size_t k = 0; k < x.size(); ++k)
                    result[static_cast<size_t>(row * rowLength) + k] = x[k] - start[k];
            }
        }
        targets[static_cast<size_t>(i)]->setDisplacementValues(std::move(result));
    }
    setStatus(Success);
}

} // namespace Ravelith
