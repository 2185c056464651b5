// Starting and stopping the subsystems in their fixed order.
#pragma once

int InitSystem();
int TermSystem();
