// The printer the whole program prints to: the printer setup command sets
// it up, the list views print and preview on it.
#pragma once

class QPrinter;

QPrinter& AppPrinter();
