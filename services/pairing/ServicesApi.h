/* What marks a function of the services library's plain C exports. */
#ifndef RELOCRA_SERVICES_API_H
#define RELOCRA_SERVICES_API_H

#define RELOCRA_SERVICES_API __attribute__((visibility("default")))

#endif
