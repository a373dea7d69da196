import { low } from '../low';
import { side } from '../side';

export const top = low + side;
