/*
 * Keeps observers_ and subjects_ as mirrored lists: registering and unregistering edit both sides,
 * so whichever component is destroyed first can find and remove the entries that name it on the
 * other.
 */
#include "firebird/SQLComponent.h"

#include <algorithm>

namespace quillon::dbaccess {

namespace {
void Erase(std::vector<TComponent*>& list, TComponent* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
void AddOnce(std::vector<TComponent*>& list, TComponent* item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}
}  // namespace

TComponent::~TComponent() {
    // An observer may unregister others from inside Notification: walk a copy, and skip the ones
    // that left in the meantime.
    const auto observers = observers_;
    for (TComponent* observer : observers) {
        if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) continue;
        // The link is cut before the call, so an observer that destroys itself inside Notification
        // no longer reaches back into this half-destroyed component.
        Erase(observer->subjects_, this);
        observer->Notification(this);
    }
    for (TComponent* subject : subjects_) Erase(subject->observers_, this);
}

void TComponent::FreeNotification(TComponent* observer) {
    if (!observer || observer == this) return;
    AddOnce(observers_, observer);
    AddOnce(observer->subjects_, this);
}

void TComponent::RemoveFreeNotification(TComponent* observer) {
    if (!observer) return;
    Erase(observers_, observer);
    Erase(observer->subjects_, this);
}

void TComponent::Notification(TComponent*) {}

}  // namespace quillon::dbaccess
