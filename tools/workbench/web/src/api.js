// SPDX-License-Identifier: GPL-2.0-or-later
// Every request to the workbench carries the token the page was opened with.
const token = new URLSearchParams(location.search).get('token') || '';

export class ApiError extends Error {
  constructor(status, body) {
    super(body && body.error ? body.error : `the workbench answered ${status}`);
    this.status = status;
    this.body = body || {};
  }
}

export async function api(method, path, body) {
  const init = { method, headers: { 'X-Tobrelund-Token': token } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  let json = null;
  try {
    json = await response.json();
  } catch (e) {
    // A body that is not JSON leaves only the status to tell.
  }
  if (!response.ok) throw new ApiError(response.status, json);
  return json;
}

export const query = (path, params) => `${path}?${new URLSearchParams(params)}`;
