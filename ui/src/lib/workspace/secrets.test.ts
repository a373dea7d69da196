import { describe, expect, it } from 'vitest';
import { credentialValues, missingSecretsText } from './secrets';

describe('secrets of an environment', () => {
  it.each<[string[], string]>([
    [
      ['token'],
      `The secret 'token' of environment 'dev' has no value in the secret store: set it under Secrets of the environment.`,
    ],
    [
      ['a', 'b', 'c'],
      `The secrets 'a', 'b' and 'c' of environment 'dev' have no value in the secret store: set them under Secrets of the environment.`,
    ],
  ])('names what is missing: %j', (missing, text) => {
    expect(missingSecretsText('dev', missing)).toBe(text);
  });

  it('finds the credential headers of any case, filled, whole and without their scheme', () => {
    const headers = {
      AUTHORIZATION: 'Bearer {{token}}',
      cookie: 'sid={{sid}}',
      'Proxy-Authorization': 'Basic cHJveHk=',
      Accept: '{{token}}',
      'X-Empty-Authorization': 'no',
      authorization: '  ',
    };
    expect(credentialValues(headers, { token: 't0k', sid: 's1' })).toEqual([
      'Bearer t0k',
      't0k',
      'sid=s1',
      'Basic cHJveHk=',
      'cHJveHk=',
    ]);
  });
});
