// The host program's inbound firewall rule, replaced at service start so that the peer PC can reach
// the ports the system listens on. The calling thread must have initialised COM.
#pragma once

#include "netfw.h"
#include "services_export.h"

namespace FireWall {

// True when the rule was added; false without administrator rights (nothing changes, nothing is
// logged) or when a firewall call fails.
SERVICES_EXPORT bool InitFireWall();
// Removes the rule of the tool's name.
HRESULT DeleteExistFirewallRules(INetFwPolicy2* policy);
// Adds the rule that allows all inbound traffic of Relocra.exe beside this program, on every profile.
HRESULT AddFirewallRuleWithEdgeTraversal(INetFwPolicy2* policy);

} // namespace FireWall
