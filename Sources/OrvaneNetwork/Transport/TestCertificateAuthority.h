#pragma once

#include <QString>

namespace orvane::net {

// Test runs start both programs against servers whose certificates a private
// certificate authority signed. When the run sets ORVANE_TESTING (any value, "0"
// included: a run with the program's real stores) and names
// that authority's PEM file in ORVANE_TEST_CA_FILE, its certificates are
// added to the ones the system trusts (never in their place) for every TLS
// connection the program makes. Outside a test run the variable is ignored.
// Call once, after the application object exists and before any connection.
// Answers whether certificates were added.
bool installTestCertificateAuthority();

// The certificates' file, or empty when the switch is off.
QString testCertificateAuthorityPath();

} // namespace orvane::net
