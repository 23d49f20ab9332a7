#pragma once

#include <QString>

namespace vemba::popup {

// The popup's search field as the logic sees it: the widget adapts its line edit to
// this, tests use PlainSearchField.
class SearchField {
  public:
    virtual ~SearchField() = default;
    virtual QString text() const = 0;
    // Both -1 when the field has no valid selection; equal for a bare caret.
    virtual int selectionStart() const = 0;
    virtual int selectionEnd() const = 0;
    virtual bool hasFocus() const = 0;
    virtual void setText(const QString& text) = 0;
    virtual void setSelection(int start, int end) = 0;
    virtual void focus() = 0;
};

// A search field held in memory.
class PlainSearchField final : public SearchField {
  public:
    QString text() const override { return m_text; }
    int selectionStart() const override { return m_start; }
    int selectionEnd() const override { return m_end; }
    bool hasFocus() const override { return m_focused; }
    void setText(const QString& text) override
    {
        m_text = text;
        m_start = m_end = int(text.size());
    }
    void setSelection(int start, int end) override
    {
        m_start = start;
        m_end = end;
    }
    void focus() override { m_focused = true; }
    void blur() { m_focused = false; }

  private:
    QString m_text;
    int m_start = -1;
    int m_end = -1;
    bool m_focused = false;
};

} // namespace vemba::popup
