#include <Ravelith/GL/GlObject.h>
#include <Ravelith/Host/View.h>

namespace Ravelith::GUI {

View::View(std::unique_ptr<GlView> glView) : m_glView(std::move(glView)) {}

View::~View() = default;

void View::showData(Data* data)
{
    m_shown.push_back(data);
}

void View::hideData(const Data* data)
{
    m_hidden.push_back(data);
}

void View::clearRecords()
{
    m_shown.clear();
    m_hidden.clear();
}

} // namespace Ravelith::GUI
