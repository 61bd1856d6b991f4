#pragma once
// Shows a view's busy cursor for the lifetime of the object.
template <class TView>
class CBusyCursor {
public:
    explicit CBusyCursor(TView& view) : m_view(view) { m_view.BeginBusyCursor(); }
    ~CBusyCursor() { m_view.EndBusyCursor(); }
    CBusyCursor(const CBusyCursor&) = delete;
    CBusyCursor& operator=(const CBusyCursor&) = delete;

private:
    TView& m_view;
};
