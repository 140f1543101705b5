#pragma once

namespace orvane {

// A meeting link on its way from the reading pane to the shell. The domain
// library cannot see the integration type that detects links, so it carries
// them as this empty base; the receiver finds the concrete type with a
// dynamic_cast and ignores any other.
class OpenableMeetingLink {
public:
    virtual ~OpenableMeetingLink() = default;

protected:
    OpenableMeetingLink() = default;
    OpenableMeetingLink(const OpenableMeetingLink &) = default;
    OpenableMeetingLink &operator=(const OpenableMeetingLink &) = default;
};

} // namespace orvane
