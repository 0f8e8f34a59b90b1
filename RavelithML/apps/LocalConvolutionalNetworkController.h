#pragma once

#include <Ravelith/Host/DefaultAlgorithmController.h>

#include <memory>

class QPushButton;

namespace Ravelith {
class GlPoint;
class InteractiveCroppingBox;
class PointBasedAnnotationManipulator;
template <typename Object, typename Manipulator>
class Interactive;
namespace GUI {
class View;
class ViewGroup;
} // namespace GUI
} // namespace Ravelith

namespace Ravelith::ML {

class LocalConvolutionalNetworkAlgorithm;

/// The panel of the local network: the generic parameter panel with two buttons below it, with which the user
/// picks the region the network looks at and writes it into the algorithm.
///
/// "Select Center" puts a point into the views (the first 2-D view for a 2-D input, the first view group
/// otherwise) and waits, processing events, until the user has placed it; its position becomes "Center". While
/// it waits both buttons are disabled; a newer point (onSelectCenter called again) or the controller's
/// destruction ends the wait without touching what is gone. "Select ROI" puts a cropping box around the whole
/// current input image into every view; each change of the box writes its centre into "Center" and its extent
/// in world units into "ROI". Each press takes both objects out of the views and replaces only the one it makes;
/// the other stays, hidden, until replaced or until the controller goes.
class LocalConvolutionalNetworkController : public DefaultAlgorithmController
{
    Q_OBJECT

public:
    using CenterPoint = Interactive<GlPoint, PointBasedAnnotationManipulator>;

    /// The algorithm must be a LocalConvolutionalNetworkAlgorithm; it is not owned.
    explicit LocalConvolutionalNetworkController(Algorithm* algorithm);
    ~LocalConvolutionalNetworkController() override;

    /// The parameter panel, then the display's first view group and first 2-D view and the two buttons, each
    /// connected to its slot.
    void init() override;

public slots:
    /// Places a new centre point and waits for the user to put it down; then "Center" is its position.
    void onSelectCenter();
    /// Puts a new box around the current input image into every view; nothing without input image.
    void onSelectROI();

public:
    /// The box changed: "Center" and "ROI" follow it.
    void onBoxUpdated();
    /// Takes the centre point and the box out of the views; both stay.
    void removeAnnotations();

    /// The input's current image has one slice and more than one row (fixed at construction).
    bool is2DInput() const { return m_is2D; }
    /// True while onSelectCenter waits for the user.
    bool isWaitingForCenter() const { return static_cast<bool>(m_wait); }
    CenterPoint* centerPoint() const { return m_centerPoint.get(); }
    InteractiveCroppingBox* roiBox() const { return m_roiBox.get(); }
    QPushButton* centerButton() const { return m_centerButton; }
    QPushButton* roiButton() const { return m_roiButton; }
    GUI::ViewGroup* viewGroup() const { return m_viewGroup; }
    GUI::View* view2D() const { return m_view2D; }

private:
    struct Wait;
    void setButtonsEnabled(bool enabled);

    LocalConvolutionalNetworkAlgorithm* m_localAlgorithm = nullptr;
    GUI::ViewGroup* m_viewGroup = nullptr;
    GUI::View* m_view2D = nullptr;
    QPushButton* m_centerButton = nullptr;
    QPushButton* m_roiButton = nullptr;
    bool m_is2D = false;
    std::unique_ptr<CenterPoint> m_centerPoint;
    std::unique_ptr<InteractiveCroppingBox> m_roiBox;
    /// The wait of onSelectCenter in progress, shared with it so that it learns when it has to end.
    std::shared_ptr<Wait> m_wait;
};

} // namespace Ravelith::ML
