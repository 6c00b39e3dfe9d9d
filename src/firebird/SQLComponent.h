#pragma once
// TComponent: the base of the SQL layer's components. Its one job is the destruction notice: an
// object registered with FreeNotification hears, through Notification, when this component is
// destroyed. Registration is mutual, so whichever of the two goes first unregisters itself and no
// dangling pointer stays behind.

#include <vector>

namespace quillon::dbaccess {

class TComponent {
public:
    TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    virtual ~TComponent();

    // `observer` hears of this component's destruction (once, however often it registers).
    void FreeNotification(TComponent* observer);
    void RemoveFreeNotification(TComponent* observer);

protected:
    // Called on every registered observer while `destroyed` is being destroyed: compare the
    // pointer, never use the object.
    virtual void Notification(TComponent* destroyed);

private:
    std::vector<TComponent*> observers_;  // hear of our destruction
    std::vector<TComponent*> subjects_;   // we hear of theirs
};

}  // namespace quillon::dbaccess
