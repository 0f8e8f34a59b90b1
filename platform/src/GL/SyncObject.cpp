/*
 * Notes the creation of sync objects, waits on them and flushes with ContextManager. Validity is
 * handed over on a move, so a wait on the moved-from object records nothing.
 */
#include <Ravelith/GL/SyncObject.h>

#include <Ravelith/GL/ContextManager.h>

#include <utility>

namespace Ravelith::GL {

SyncObject::SyncObject() : m_creator(std::this_thread::get_id())
{
    ContextManager::record("SyncObject");
}

SyncObject::~SyncObject() = default;

SyncObject::SyncObject(SyncObject&& other) noexcept
    : m_valid(std::exchange(other.m_valid, false))
    , m_creator(other.m_creator)
{
}

SyncObject& SyncObject::operator=(SyncObject&& other) noexcept
{
    if (this != &other)
    {
        m_valid = std::exchange(other.m_valid, false);
        // The creating thread travels with the object; the thread doing the move is not noted.
        m_creator = other.m_creator;
    }
    return *this;
}

void SyncObject::wait()
{
    if (m_valid)
        ContextManager::record("SyncObject::wait");
}

void flush()
{
    ContextManager::record("flush");
}

} // namespace Ravelith::GL
