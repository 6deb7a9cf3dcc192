// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The --render-child mode: limits itself, starts Python, then reads one
// request (JSON: file, text, phrase) on standard input, renders it as the
// plug-in would play it, writes the answer (JSON) on standard output and ends.

int renderChild();
